/*
 * Turns an icon name into a picture for Qt Quick: the name is checked, the matching SVG resource
 * is parsed, a size is worked out and the drawing is rendered onto a transparent image. A failed
 * name or resource returns a null image before the caller's size is written.
 */
#include "icon_provider.h"

#include <QPainter>
#include <QSvgRenderer>

namespace {

// Icons are drawn at most this large; a view asks for 24 to 48 pixels.
constexpr int kMaxIconPixels = 1024;

} // namespace

IconProvider::IconProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

bool IconProvider::isIconName(QStringView name)
{
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (const QChar c : name) {
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
            || c == u'_';
        if (!allowed)
            return false;
    }
    return true;
}

QImage IconProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    if (!isIconName(id))
        return {};
    QSvgRenderer renderer(QStringLiteral(":/icons/%1.svg").arg(id));
    if (!renderer.isValid())
        return {};

    // The icon's own size, scaled to what is asked; one side asked keeps the
    // other in proportion.
    const QSize natural = renderer.defaultSize().isValid() ? renderer.defaultSize() : QSize(24, 24);
    QSize target = natural;
    // With one side given, the other is bounded by the limit alone: a 24 by 24 icon asked for at
    // width 48 is fitted into 48 by 1024 and becomes 48 by 48.
    if (requestedSize.width() > 0 && requestedSize.height() > 0)
        target = requestedSize;
    else if (requestedSize.width() > 0)
        target = natural.scaled(requestedSize.width(), kMaxIconPixels, Qt::KeepAspectRatio);
    else if (requestedSize.height() > 0)
        target = natural.scaled(kMaxIconPixels, requestedSize.height(), Qt::KeepAspectRatio);
    target = target.boundedTo(QSize(kMaxIconPixels, kMaxIconPixels));

    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    // Painting has to end before the image is handed on.
    painter.end();
    if (size)
        *size = image.size();
    return image;
}
