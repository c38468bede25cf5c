// qyv-icon-render: draws the icon set's SVG files, at build time, into the
// coverage masks the app ships (it has no SVG renderer of its own).
//
//   qyv-icon-render <out folder> <pixel sizes, comma separated> <file.svg>:<name>...
//
// For each icon and size it writes <out>/<name>/<px>: px * px bytes, row by
// row, each the icon's coverage (alpha) at that pixel, for a square of px
// pixels.
#include <QDir>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>

#include <cstdio>

namespace {

QByteArray coverage(QSvgRenderer &renderer, int pixels)
{
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    QByteArray bytes;
    bytes.reserve(pixels * pixels);
    for (int y = 0; y < pixels; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < pixels; ++x)
            bytes.append(static_cast<char>(qAlpha(line[x])));
    }
    return bytes;
}

bool write(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv); // no window system: the icons have no text
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: qyv-icon-render <out folder> <sizes> <file.svg>:<name>...\n");
        return 2;
    }
    const QDir out(args.at(1));
    QList<int> sizes;
    for (const QString &size : args.at(2).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int pixels = size.toInt(&ok);
        if (!ok || pixels < 1 || pixels > 1024) {
            std::fprintf(stderr, "qyv-icon-render: bad size %s\n", qPrintable(size));
            return 2;
        }
        sizes.append(pixels);
    }
    for (int i = 3; i < args.size(); ++i) {
        const qsizetype colon = args.at(i).lastIndexOf(QLatin1Char(':'));
        const QString file = args.at(i).left(colon);
        const QString name = args.at(i).mid(colon + 1);
        QSvgRenderer renderer(file);
        if (colon <= 0 || name.isEmpty() || !renderer.isValid()) {
            std::fprintf(stderr, "qyv-icon-render: cannot draw %s\n", qPrintable(args.at(i)));
            return 1;
        }
        if (!out.mkpath(name)) {
            std::fprintf(stderr, "qyv-icon-render: cannot make %s\n", qPrintable(out.filePath(name)));
            return 1;
        }
        for (const int pixels : sizes) {
            const QString path = out.filePath(QStringLiteral("%1/%2").arg(name).arg(pixels));
            if (!write(path, coverage(renderer, pixels))) {
                std::fprintf(stderr, "qyv-icon-render: cannot write %s\n", qPrintable(path));
                return 1;
            }
        }
    }
    return 0;
}
