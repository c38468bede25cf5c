#pragma once

#include <QQuickImageProvider>

// The views' icons for "image://icons/<name>": draws the icon set's
// ":/icons/<name>.svg" at the size asked for. Icons come through here rather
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
