#pragma once

#include "records.h"

#include <QAbstractListModel>
#include <QList>
#include <QQmlEngine>

// The reference images the next send carries, in the order they go into
// the request: the composer's strip of numbered previews ("图1", "图2", ...).
// Rows are added at the end, removed one by one and moved by dragging; the
// numbers always follow the order.
class ReferenceImagesModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The chat screen's state owns the reference images")

    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

public:
    enum Roles {
        // The picture's address ("image://attachments/<id>").
        SourceRole = Qt::UserRole + 1,
        NameRole,
        // "图1", "图2", ...: the number the picture is known by in the request.
        LabelRole,
    };
    Q_ENUM(Roles)

    explicit ReferenceImagesModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_images.size()); }
    const QList<AttachmentPtr> &images() const { return m_images; }
    bool contains(const AttachmentPtr &image) const { return m_images.contains(image); }
    qint64 totalBytes() const;
    static QString labelFor(int row);

    void append(AttachmentPtr image);
    void clear();
    // False when the row is not there.
    bool remove(int row);
    // Moves the picture at from to the place to (both rows of the list as
    // it is); false when either is out of range or they are the same.
    bool move(int from, int to);

Q_SIGNALS:
    void countChanged();

private:
    void renumberFrom(int row);

    QList<AttachmentPtr> m_images;
};
