/*
 * Checks how a downloaded picture gets its file name and how byte counts become a progress label
 * and a fraction. Qt Test runs each slot once per row of its _data partner, and the slot passes
 * that row to resolveImageDownloadMetadata() or to an ImageDownloadProgress. The rows fix two
 * separate orders. The extension comes from the bytes, then the content type, the address, the
 * suggested name and finally .png. The base name comes from the suggestion, then the address, then
 * the clock.
 */
#include "image_download_metadata.h"
#include "image_download_progress.h"

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>
#include <QTest>

namespace {

// Takes int because a value such as 0x89 in a braced list of char is a narrowing error where char
// is signed. Zero bytes are kept, which a plain string literal would not manage.
QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int v : values)
        bytes.append(char(v));
    return bytes;
}

// A small real image in the given format, as Qt writes it.
QByteArray encodedImage(const char *format)
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    // The buffer writes straight into bytes, so bytes is declared first and outlives it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The start of an ISO media file: box size, "ftyp", the major brand, a
// minor version and one compatible brand.
QByteArray isoMedia(const QByteArray &majorBrand, const QByteArray &compatible = "mif1")
{
    // Six four-byte fields make 24 bytes, the 0x18 in the first one. The major brand fills offsets
    // 8 to 11, which is why the rows below cut at 11 and 12 bytes.
    return bytesOf({0, 0, 0, 0x18}) + "ftyp" + majorBrand + bytesOf({0, 0, 0, 0}) + compatible + "miaf";
}

const QByteArray kPngSignature = bytesOf({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A});

} // namespace

class TestImageDownloadMetadata : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void typeFromBytes_data();
    void typeFromBytes();
    void precedence_data();
    void precedence();
    void naming_data();
    void naming();
    void timestampFallback_data();
    void timestampFallback();
    void progressLabel_data();
    void progressLabel();
};

// Each body is given with the content type "application/octet-stream", no
// address extension and the suggested name "pic", so only the bytes decide;
// an undetected body gives ".png".
void TestImageDownloadMetadata::typeFromBytes_data()
{
    // The type streamed into a row must match its column exactly. A bare literal is stored as a
    // QString, so bodies are wrapped in QByteArray.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    QTest::addRow("png written by Qt") << encodedImage("PNG") << "pic.png";
    QTest::addRow("jpeg written by Qt") << encodedImage("JPEG") << "pic.jpg";
    QTest::addRow("bmp written by Qt") << encodedImage("BMP") << "pic.bmp";
    // The explicit length is needed because the data holds zero bytes, at which the constructor
    // would otherwise stop: 6 letters and 4 size bytes make 10.
    QTest::addRow("gif87a") << QByteArray("GIF87a\x04\x00\x03\x00", 10) << "pic.gif";
    QTest::addRow("gif89a") << QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13) << "pic.gif";
    QTest::addRow("webp") << (QByteArray("RIFF") + bytesOf({0x24, 0, 0, 0}) + "WEBPVP8 ") << "pic.webp";
    QTest::addRow("heic brand") << isoMedia("heic") << "pic.heic";
    // Brands are compared without regard to case, unlike the GIF letters further down.
    QTest::addRow("heix brand in capitals") << isoMedia("HEIX") << "pic.heic";
    QTest::addRow("hevc brand") << isoMedia("hevc") << "pic.heic";
    QTest::addRow("hevx brand") << isoMedia("hevx") << "pic.heic";
    QTest::addRow("mif1 brand") << isoMedia("mif1", "heic") << "pic.heic";
    QTest::addRow("avif brand") << isoMedia("avif") << "pic.avif";
    // The default compatible brand here is mif1, which as a major brand would give .heic. The .png
    // shows that only the major brand is consulted.
    QTest::addRow("avis brand is not avif") << isoMedia("avis") << "pic.png";
    QTest::addRow("msf1 brand: nothing") << isoMedia("msf1", "heic") << "pic.png";
    QTest::addRow("mp4 brand: nothing") << isoMedia("isom", "avif") << "pic.png";
    // Cutting at 11 leaves only "hei" of the brand. A partial brand must count as none.
    QTest::addRow("11 bytes with ftyp: empty brand") << isoMedia("heic").left(11) << "pic.png";
    QTest::addRow("12 bytes with ftyp heic") << isoMedia("heic").left(12) << "pic.heic";
    QTest::addRow("two bytes FF D8") << bytesOf({0xFF, 0xD8}) << "pic.png";
    QTest::addRow("three bytes FF D8 FF") << bytesOf({0xFF, 0xD8, 0xFF}) << "pic.jpg";
    QTest::addRow("seven bytes of the png signature") << kPngSignature.left(7) << "pic.png";
    QTest::addRow("riff wave") << (QByteArray("RIFF") + bytesOf({0x24, 0, 0, 0}) + "WAVEfmt ") << "pic.png";
    // A body that begins with RIFF but lacks WEBP must still reach the ftyp check: "ftyp" sits at
    // offset 4 and "avif" at offset 8.
    QTest::addRow("riff without webp but ftyp") << QByteArray("RIFFftypavif") << "pic.avif";
    QTest::addRow("lower-case gif is no gif") << QByteArray("gif89a......") << "pic.png";
    QTest::addRow("bm alone") << QByteArray("BM") << "pic.bmp";
    QTest::addRow("text") << QByteArray("<html>not an image</html>") << "pic.png";
}

// Resolves each body twice, whole and cut to kSignatureBytes. The limit has to be at least 12, or
// the ftyp brand would be lost in the second call. Shorter bodies pass through left() unchanged.
void TestImageDownloadMetadata::typeFromBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QCOMPARE(resolveImageDownloadMetadata(bytes, QStringLiteral("application/octet-stream"), QStringLiteral("pic"),
                                          QStringLiteral("https://img.example/files/pic"))
                 .fileName,
             expected);
    // Only the leading bytes count: the beginning gives the same answer.
    QCOMPARE(resolveImageDownloadMetadata(bytes.left(ImageDownloadNaming::kSignatureBytes),
                                          QStringLiteral("application/octet-stream"), QStringLiteral("pic"),
                                          QStringLiteral("https://img.example/files/pic"))
                 .fileName,
             expected);
}

void TestImageDownloadMetadata::precedence_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("suggested");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");

    QTest::addRow("bytes beat content type, address and name")
        << QByteArray("GIF89a\x01\x00", 8) << "image/png" << "x.jpg" << "https://h/x.jpg" << "x.gif";
    // The value is cut at the semicolon before trimming, so " Image/WEBP " becomes "image/webp"
    // and outranks the .png in both the name and the address.
    QTest::addRow("content type cut at ; trimmed and lower-cased")
        << QByteArray() << " Image/WEBP ; charset=binary" << "photo.png" << "https://h/a.png" << "photo.webp";
    QTest::addRow("image/jpg") << QByteArray() << "image/jpg" << "a" << "" << "a.jpg";
    QTest::addRow("image/jpeg") << QByteArray() << "image/jpeg" << "a" << "" << "a.jpg";
    QTest::addRow("image/gif") << QByteArray() << "image/gif" << "a" << "" << "a.gif";
    QTest::addRow("image/bmp") << QByteArray() << "image/bmp" << "a" << "" << "a.bmp";
    QTest::addRow("image/heif is heic") << QByteArray() << "image/heif" << "a" << "" << "a.heic";
    QTest::addRow("image/heic") << QByteArray() << "image/heic" << "a" << "" << "a.heic";
    QTest::addRow("image/avif") << QByteArray() << "image/avif" << "a" << "" << "a.avif";
    QTest::addRow("image/png") << QByteArray() << "image/png" << "a.jpg" << "" << "a.png";
    // An unknown image type does not end the search: the address is empty, so the suggested name's
    // .gif decides.
    QTest::addRow("image/svg+xml is unknown") << QByteArray() << "image/svg+xml" << "a.gif" << "" << "a.gif";
    QTest::addRow("image/x-png is unknown") << QByteArray() << "image/x-png" << "a" << "" << "a.png";
    // The twelve question marks match no signature and the content type names no picture type.
    // Query and fragment are dropped before the extension is read, and .JPEG is normalised to
    // .jpg.
    QTest::addRow("address beats the suggested name")
        << QByteArray("????????????") << "application/octet-stream" << "" << "https://h/p/photo.JPEG?size=large#top"
        << "photo.jpg";
    QTest::addRow("address extension, suggested base")
        << QByteArray() << "" << "sunset.png" << "https://h/p/x.webp" << "sunset.webp";
    QTest::addRow("query does not count")
        << QByteArray() << "" << "a" << "https://h/p/download?file=x.gif" << "a.png";
    QTest::addRow("suggested name's extension last")
        << QByteArray() << "" << "a.HEIF" << "https://h/p/" << "a.heic";
    // An extension that is not a known picture type is passed over in both places, yet .txt is
    // still removed from the base name.
    QTest::addRow("nothing anywhere") << QByteArray() << "" << "a.txt" << "https://h/p/x.txt" << "a.png";
    QTest::addRow("percent-decoded segment")
        << QByteArray() << "" << "" << "https://h/img/my%20pic.webp" << "my pic.webp";
    // The path has to be split before it is decoded. Decoding first would turn %2F into a
    // separator and leave only "b.gif" as the last segment.
    QTest::addRow("encoded slash stays in the segment")
        << QByteArray() << "" << "" << "https://h/img/a%2Fb.gif" << "a_b.gif";
}

void TestImageDownloadMetadata::precedence()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, contentType);
    QFETCH(QString, suggested);
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QString name = resolveImageDownloadMetadata(bytes, contentType, suggested, url).fileName;
    // An encoded slash decodes to a real one; the saving routine replaces it.
    name.replace(u'/', u'_');
    QCOMPARE(name, expected);
}

// Fixes the rules for the base name alone, since the PNG signature settles the extension in every
// row.
void TestImageDownloadMetadata::naming_data()
{
    QTest::addColumn<QString>("suggested");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");

    // All with a PNG body.
    QTest::addRow("only the last extension is replaced") << "archive.tar.gz" << "" << "archive.tar.png";
    // A dot in first position belongs to the base name, so ".png" is kept whole and gains a second
    // extension.
    QTest::addRow("leading dot is no extension") << ".png" << "" << ".png.png";
    QTest::addRow("trailing dot is cut") << "name." << "" << "name.png";
    QTest::addRow("trailing space before the extension stays") << "photo .png" << "" << "photo .png";
    QTest::addRow("suggested name trimmed") << "  cat.jpg \t" << "" << "cat.png";
    QTest::addRow("no extension gains one") << "render" << "" << "render.png";
    QTest::addRow("upper-case extension replaced") << "A.JPG" << "" << "A.png";
    QTest::addRow("blank suggestion takes the address segment") << "   " << "https://h/a/b/c.webp?x=1" << "c.png";
    // Trimming has to follow percent-decoding: "%20x.jpg%20" becomes " x.jpg ", then "x.jpg", then
    // "x.png".
    QTest::addRow("segment trimmed") << "" << "https://h/a/%20x.jpg%20" << "x.png";
    QTest::addRow("path separators in the suggestion") << "dir/sub\\pic.gif" << "" << "dir/sub\\pic.png";
    // The extension is looked for after the last separator. A search for the last dot in the whole
    // string would cut "a.b/c" down to "a".
    QTest::addRow("dotted component") << "a.b/c" << "" << "a.b/c.png";
    QTest::addRow("characters are not replaced here") << "a:b?.png" << "" << "a:b?.png";
}

void TestImageDownloadMetadata::naming()
{
    QFETCH(QString, suggested);
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(resolveImageDownloadMetadata(kPngSignature, QString(), suggested, url).fileName, expected);
}

// Neither source yields a base name in these rows, whether it is blank, missing, unparsable or
// blank only after decoding.
void TestImageDownloadMetadata::timestampFallback_data()
{
    QTest::addColumn<QString>("suggested");
    QTest::addColumn<QString>("url");

    QTest::addRow("spaces and an address ending in /") << "   " << "https://h/images/";
    QTest::addRow("empty and no path") << "" << "https://h";
    QTest::addRow("empty and an address that does not parse") << "" << "http://[::1";
    QTest::addRow("segment of spaces") << "" << "https://h/x/%20%20";
}

void TestImageDownloadMetadata::timestampFallback()
{
    QFETCH(QString, suggested);
    QFETCH(QString, url);
    // The name holds the current time in milliseconds, so the clock is read on both sides of the
    // call. The bounds are inclusive because all three readings may fall in the same millisecond.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QString name = resolveImageDownloadMetadata(QByteArray("GIF89a"), QString(), suggested, url).fileName;
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^image_(\\d+)\\.gif$")).match(name);
    QVERIFY2(match.hasMatch(), qPrintable(name));
    const qint64 millis = match.captured(1).toLongLong();
    QVERIFY(millis >= before && millis <= after);
}

void TestImageDownloadMetadata::progressLabel_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total"); // -1: absent
    QTest::addColumn<QString>("label");
    QTest::addColumn<double>("progress"); // -1: absent

    QTest::addRow("no total") << qint64(1536) << qint64(-1) << "已下载 1.5 KB" << -1.0;
    // A total of zero is treated like a missing one, so no fraction is formed and the label shows
    // only the received amount.
    QTest::addRow("zero total") << qint64(0) << qint64(0) << "已下载 0 B" << -1.0;
    QTest::addRow("start") << qint64(0) << qint64(2831155) << "0% · 0 B / 2.7 MB" << 0.0;
    // Units step by 1024: 1258291 / 1048576 is 1.2 and 2831155 / 1048576 is 2.7. The ratio 0.444
    // shows as 44%.
    QTest::addRow("44 percent") << qint64(1258291) << qint64(2831155) << "44% · 1.2 MB / 2.7 MB"
                                << 1258291.0 / 2831155.0;
    // 1 / 200 is 0.5 percent, shown as 1%, while progress() keeps the unrounded 0.005.
    QTest::addRow("half rounds up") << qint64(1) << qint64(200) << "1% · 1 B / 200 B" << 0.005;
    // Only the fraction and the percentage are capped, at 1.0 and 100%. The amounts stay as
    // received: 3000 / 1024 gives 2.9 and 2000 / 1024 gives 2.0.
    QTest::addRow("beyond the total") << qint64(3000) << qint64(2000) << "100% · 2.9 KB / 2.0 KB" << 1.0;
}

void TestImageDownloadMetadata::progressLabel()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(QString, label);
    QFETCH(double, progress);
    const ImageDownloadProgress record(ImageDownloadPhase::Downloading, QStringLiteral("正在下载图片..."), received,
                                       total < 0 ? std::nullopt : std::optional<qint64>(total));
    QCOMPARE(record.progressLabel(), label);
    if (progress < 0) {
        QVERIFY(!record.progress().has_value());
    } else {
        // QVERIFY leaves the slot on failure, so the dereference below is reached only when a
        // value exists.
        QVERIFY(record.progress().has_value());
        QCOMPARE(*record.progress(), progress);
    }
}

// The class is declared in a .cpp file with Q_OBJECT, so its moc output has to be included here,
// after the class.
QTEST_GUILESS_MAIN(TestImageDownloadMetadata)
#include "tst_image_download_metadata.moc"
