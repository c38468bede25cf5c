#include "icon_provider.h"

#include <QDir>
#include <QResource>

namespace {

// The icon set's own size, and the largest picture a request gets (a view
// asks for 14 to 48 logical pixels).
constexpr int kNaturalPixels = 24;
// Icons are drawn at most this large; a view asks for 24 to 48 pixels.
constexpr int kMaxIconPixels = 1024;

QString maskFolder(const QString &name)
{
    return QStringLiteral(":/icons/%1").arg(name);
}

// The icon's mask drawn at `pixels`, or the smallest one drawn larger (the
// largest when none is): the pixel size it was drawn at and its bytes.
std::pair<int, QByteArray> nearestMask(const QString &name, int pixels)
{
    QResource exact(QStringLiteral("%1/%2").arg(maskFolder(name)).arg(pixels));
    if (exact.isValid() && exact.uncompressedSize() == qint64(pixels) * pixels)
        return {pixels, exact.uncompressedData()};
    int best = 0;
    const QStringList drawn = QDir(maskFolder(name)).entryList(QDir::Files);
    for (const QString &entry : drawn) {
        const int size = entry.toInt();
        const bool better = best == 0 || (best < pixels ? size > best : (size >= pixels && size < best));
        if (size > 0 && better)
            best = size;
    }
    if (best == 0)
        return {};
    QResource chosen(QStringLiteral("%1/%2").arg(maskFolder(name)).arg(best));
    QByteArray bytes = chosen.uncompressedData();
    if (bytes.size() != qsizetype(best) * best)
        return {};
    return {best, bytes};
}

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

    // The icons are square: a request for one side gets that square, one
    // for both sides the icon centred in that box.
    QSize target(kNaturalPixels, kNaturalPixels);
    if (requestedSize.width() > 0 && requestedSize.height() > 0)
        target = requestedSize;
    else if (requestedSize.width() > 0)
        target = QSize(requestedSize.width(), requestedSize.width());
    else if (requestedSize.height() > 0)
        target = QSize(requestedSize.height(), requestedSize.height());
    target = target.boundedTo(QSize(kMaxIconPixels, kMaxIconPixels));
    const int side = std::min(target.width(), target.height());

    const auto [drawn, mask] = nearestMask(id, side);
    if (drawn == 0)
        return {};

    // Black with the mask's coverage; the views tint it.
    QImage icon(drawn, drawn, QImage::Format_ARGB32_Premultiplied);
    const auto *coverage = reinterpret_cast<const uchar *>(mask.constData());
    for (int y = 0; y < drawn; ++y) {
        auto *line = reinterpret_cast<QRgb *>(icon.scanLine(y));
        for (int x = 0; x < drawn; ++x)
            line[x] = qRgba(0, 0, 0, coverage[y * drawn + x]);
    }
    if (drawn != side)
        icon = icon.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    QImage image = icon;
    if (target != icon.size()) {
        image = QImage(target, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        const QPoint offset((target.width() - side) / 2, (target.height() - side) / 2);
        for (int y = 0; y < side; ++y)
            std::copy_n(reinterpret_cast<const QRgb *>(icon.constScanLine(y)), side,
                        reinterpret_cast<QRgb *>(image.scanLine(y + offset.y())) + offset.x());
    }
    if (size)
        *size = image.size();
    return image;
}
