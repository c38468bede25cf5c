#pragma once

#include <QByteArray>
#include <QImage>
#include <QMutex>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

// Generated pictures just fetched, shown to QML from their bytes in memory
// ("image://fresh/<id>") before the history has kept them: the picture is
// drawn without waiting for its file, its record and its scaled copy, which
// are written once it is on screen.
//
// Whoever fetched a picture holds it (a FreshPicture); the registry holds
// it weakly, so its bytes go when the holder lets them go. Once the picture
// is kept (markKept), its address stays valid for the rest of the run and
// shows the kept file as the preview provider does: a view that reloads it
// (at another size, say) finds it there. An address whose picture was let
// go unkept yields no picture; ids are never reused. The provider decodes
// as the preview provider does (scaled down to fit the size asked for,
// never up) and keeps the first scaled copy it made in the picture, for the
// holder to write as the kept file's preview.
class FreshPicture
{
public:
    // Registers the picture; source() shows it from then on.
    static std::shared_ptr<FreshPicture> make(QByteArray bytes);

    explicit FreshPicture(QByteArray bytes);

    const QByteArray &bytes() const { return m_bytes; }
    const QUrl &source() const { return m_source; }

    // The picture is kept at path: its address shows that file from now on.
    void markKept(const QString &path) const;

    // The first copy a view asked for at a size smaller than the picture,
    // and that size; nothing when no view asked for one.
    struct Scaled
    {
        QImage image;
        QSize requestedSize;
    };
    std::optional<Scaled> scaledCopy() const;

private:
    friend class FreshPictureProvider;
    void offerScaledCopy(const QImage &image, QSize requestedSize) const;

    const QByteArray m_bytes;
    QString m_id;
    QUrl m_source;
    // Written on the image-loading thread, read on the holder's.
    mutable QMutex m_mutex;
    mutable std::optional<Scaled> m_scaled;
};

// The "fresh" image provider.
class FreshPictureProvider final : public QQuickImageProvider
{
public:
    static constexpr const char *kProviderId = "fresh";

    FreshPictureProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};
