#pragma once

#include <QObject>
#include <QString>

// Whatever shows snack bars for the downloads: a short notice at the bottom
// of the screen, replacing the one on screen. Downloads hold it weakly and
// take it at their start, so a notice still reaches the screen when the
// control that started the download is gone.
//
// Either derive and override showSnackBar, or use it as it is and connect to
// snackBarRequested (in QML: `SnackBarHost { onSnackBarRequested: text => ... }`).
class SnackBarHost : public QObject
{
    Q_OBJECT

public:
    explicit SnackBarHost(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

public Q_SLOTS:
    // Shows text as the only content of a new snack bar, hiding the one on
    // screen first. The default asks the view through snackBarRequested.
    virtual void showSnackBar(const QString &text) { Q_EMIT snackBarRequested(text); }
    // A picture from `url` was saved as the file at `path`; text tells so.
    // The default shows text alone; the chat screen offers the file in its
    // folder as well.
    virtual void pictureSaved(const QString &url, const QString &path, const QString &text)
    {
        Q_UNUSED(url);
        Q_UNUSED(path);
        showSnackBar(text);
    }

Q_SIGNALS:
    void snackBarRequested(const QString &text);
};
