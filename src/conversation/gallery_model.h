#pragma once

#include "history_records.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QQmlEngine>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantMap>

class ChatHistory;

// The gallery: every kept picture of every conversation, newest first, read
// from the history a page at a time as the grid scrolls (canFetchMore and
// fetchMore), with the search and the favourites filter, the selection and
// the actions on it (export, delete, favourite, open conversation).
//
// Rules it keeps: the selection is of pictures (by SHA-256), so it survives
// more rows being read; a click selects one, Ctrl+click adds or takes away
// one, Shift+click selects the range from the last clicked, Ctrl+A all
// (every picture the filter finds, read in first); exports never replace a
// file and tell their outcome in the screen's snack bar; a deleted picture
// leaves the grid and its message shows that it was deleted.
class GalleryModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The chat history hands out the gallery")

    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged FINAL)
    Q_PROPERTY(bool favouritesOnly READ favouritesOnly WRITE setFavouritesOnly NOTIFY favouritesOnlyChanged FINAL)
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)
    // Every picture the filter finds, read in or not.
    Q_PROPERTY(int total READ total NOTIFY countChanged FINAL)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged FINAL)
    // The one conversation of the selection, or 0 when it holds none or
    // pictures of several.
    Q_PROPERTY(qint64 selectedConversation READ selectedConversation NOTIFY selectionChanged FINAL)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged FINAL)
    // How much of the running export is written, from 0 to 1.
    Q_PROPERTY(double exportProgress READ exportProgress NOTIFY exportProgressChanged FINAL)

public:
    enum Roles {
        DigestRole = Qt::UserRole + 1,
        // The picture as the grid shows it: its preview at the size asked.
        SourceRole,
        // The kept file itself, for the viewer.
        FileRole,
        FavouriteRole,
        SelectedRole,
        DescriptionRole,
        ConversationRole,
        // "2027-01-03 09:12"
        CreatedRole,
        MimeTypeRole,
        ByteSizeRole,
    };
    Q_ENUM(Roles)

    // How many pictures one read brings.
    static constexpr int kPageSize = 120;

    explicit GalleryModel(ChatHistory *history);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    const QString &search() const { return m_search; }
    void setSearch(const QString &search);
    bool favouritesOnly() const { return m_favouritesOnly; }
    void setFavouritesOnly(bool only);
    int count() const { return int(m_pictures.size()); }
    int total() const { return m_total; }
    int selectedCount() const { return int(m_selected.size()); }
    qint64 selectedConversation() const;
    bool isBusy() const { return m_busy; }
    double exportProgress() const { return m_exportProgress; }
    const QList<GalleryPicture> &pictures() const { return m_pictures; }
    QList<GalleryPicture> selectedPictures() const;

    // Reads the first page afresh (the gallery opens, the history changed).
    Q_INVOKABLE void refresh();
    // A click on a row, with the keyboard's modifiers (Qt::KeyboardModifiers).
    Q_INVOKABLE void select(int row, int modifiers);
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE void toggleFavourite(int row);
    // The selected pictures into a folder, or into one ZIP file; both run
    // over turns of the event loop and tell the outcome in the snack bar.
    Q_INVOKABLE void exportSelection(const QUrl &folder);
    Q_INVOKABLE void exportSelectionToZip(const QUrl &file);
    QCoro::Task<> exportTo(QString folder);
    QCoro::Task<> exportToZip(QString file);
    // Stops the running export at its next piece: what it wrote of a ZIP
    // file goes; pictures already copied into a folder stay.
    Q_INVOKABLE void stopExport();
    // Deletes the selected pictures from the history (the view asked first).
    Q_INVOKABLE void deleteSelection();
    // The row of a picture among those read in, or -1.
    Q_INVOKABLE int rowOf(const QString &digest) const;
    // One row's picture for the viewer: file, description, digest,
    // favourite; empty when there is no such row.
    Q_INVOKABLE QVariantMap at(int row) const;
    // Reads the next page, if there is one.
    Q_INVOKABLE void readMore() { fetchMore({}); }

Q_SIGNALS:
    void searchChanged();
    void favouritesOnlyChanged();
    void countChanged();
    void selectionChanged();
    void isBusyChanged();
    void exportProgressChanged();
    // A notice for the screen's snack bar.
    void notice(const QString &text);
    // Pictures left the history.
    void picturesDeleted();

private:
    GalleryQuery query() const;
    void readAll();
    void setBusy(bool busy);
    void setExportProgress(double progress);
    void emitSelectionRows();

    ChatHistory *const m_history;
    QString m_search;
    bool m_favouritesOnly = false;
    QList<GalleryPicture> m_pictures;
    int m_total = 0;
    bool m_atEnd = true;
    QSet<QString> m_selected;
    int m_anchor = -1;
    bool m_busy = false;
    bool m_stopAsked = false;
    double m_exportProgress = 0;
};
