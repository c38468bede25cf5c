#pragma once

#include <QQuickImageProvider>

// The views' icons for "image://icons/<name>": the icon's coverage mask from
// ":/icons/<name>/<px>", drawn at build time for each pixel size the views
// ask for on the usual display scales; another size is scaled from the next
// larger mask. Black, for the views to tint. Icons come through here rather
// than as picture files because Qt Quick, on the first picture file it reads,
// asks for the list of image formats, and that loads every image-format
// plugin (about 1 MiB and several milliseconds of the start).
//
// A name is letters, digits and underscores only; any other name, or one the
// icon set lacks, yields no picture.
class IconProvider final : public QQuickImageProvider
{
public:
    static constexpr const char *kProviderId = "icons";

    IconProvider();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // Whether `name` may name an icon.
    static bool isIconName(QStringView name);
};
