// Image type detection and naming of a download. Input fields, cut at
// "\n--\n": the leading bytes of the body, the Content-Type, the suggested
// file name and the address. The chosen name carries one of the known
// extensions, and its safe form can be written on every file system.

#include "fuzz_support.h"

#include "download_files.h"
#include "image_download_metadata.h"

namespace {

const QStringList &knownExtensions()
{
    static const QStringList list{QStringLiteral(".jpg"), QStringLiteral(".png"), QStringLiteral(".webp"),
                                  QStringLiteral(".gif"), QStringLiteral(".bmp"), QStringLiteral(".heic"),
                                  QStringLiteral(".avif")};
    return list;
}

bool isReservedDevice(const QString &name)
{
    // The part before the first dot, spaces at its end ignored, as Windows reads it.
    QString base = name.left(name.indexOf(u'.') < 0 ? name.size() : name.indexOf(u'.'));
    while (base.endsWith(u' '))
        base.chop(1);
    base = base.toUpper();
    static const QStringList plain{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                   QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (plain.contains(base))
        return true;
    return base.size() == 4 && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT")))
        && ((base.at(3) >= u'1' && base.at(3) <= u'9') || base.at(3) == QChar(0xB9) || base.at(3) == QChar(0xB2)
            || base.at(3) == QChar(0xB3));
}

void checkSafe(const QString &safe)
{
    FUZZ_CHECK(!safe.isEmpty());
    FUZZ_CHECK(safe != QLatin1String(".") && safe != QLatin1String(".."));
    for (const QChar c : safe) {
        FUZZ_CHECK(c.unicode() >= 0x20);
        FUZZ_CHECK(!QStringView(u"<>:\"/\\|?*").contains(c));
    }
    FUZZ_CHECK(!isReservedDevice(safe));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> parts = FuzzSupport::fields(data, size, 4);
    const QByteArray &bytes = parts[0];
    const QString contentType = QString::fromUtf8(parts[1]);
    const QString suggested = QString::fromUtf8(parts[2]);
    const QString url = QString::fromUtf8(parts[3]);

    // The name is made safe before it is used: the type shows in that form.
    const ResolvedImageDownloadMetadata metadata = resolveImageDownloadMetadata(bytes, contentType, suggested, url);
    const QString safe = DownloadFiles::safeFileName(metadata.fileName);
    const QString extension = DownloadFiles::extensionOf(safe);
    FUZZ_CHECK(knownExtensions().contains(extension));
    FUZZ_CHECK(safe.size() > extension.size());
    // Only the leading bytes count.
    FUZZ_CHECK(resolveImageDownloadMetadata(bytes.left(ImageDownloadNaming::kSignatureBytes), contentType, suggested,
                                            url).fileName.section(u'.', -1)
               == metadata.fileName.section(u'.', -1));

    checkSafe(safe);
    for (int index = 0; index < 3; ++index) {
        const QString candidate = DownloadFiles::candidateName(safe, index);
        checkSafe(candidate);
        FUZZ_CHECK(index == 0 ? candidate == safe : candidate != safe);
    }
    // Names straight from the stranger, not only those the resolver made.
    checkSafe(DownloadFiles::safeFileName(suggested));
    checkSafe(DownloadFiles::safeFileName(ImageDownloadNaming::fileNameFromUrl(url)));
    return 0;
}
