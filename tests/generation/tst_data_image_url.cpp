#include "data_image_text.h"
#include "data_image_url.h"
#include "image_lifter.h"
#include "image_fixtures.h"

#include <QTest>

using namespace DataImageUrl;

// Qt Test pairs a slot with the slot of the same name plus "_data" and runs it once per row, so
// the two must be renamed together. QFETCH looks columns up by their string name and type at run
// time; a mismatch with addColumn shows only when the test runs.
class TestDataImageUrl : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void base64_data();
    void base64();
    void addresses_data();
    void addresses();
    void findInText_data();
    void findInText();
    void lifting_data();
    void lifting();
};

void TestDataImageUrl::base64_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("bytes");

    QTest::addRow("padded") << QByteArray("aGk=") << true << QByteArray("hi");
    QTest::addRow("padding left out") << QByteArray("aGk") << true << QByteArray("hi");
    QTest::addRow("two fill characters") << QByteArray("aA==") << true << QByteArray("h");
    QTest::addRow("two fill left out") << QByteArray("aA") << true << QByteArray("h");
    // Space, tab, line feed, carriage return and form feed all drop out, even between the data and
    // the fill, which leaves "aGk=" and so "hi".
    QTest::addRow("white space anywhere") << QByteArray(" a G\r\n\tk =\f") << true << QByteArray("hi");
    QTest::addRow("empty") << QByteArray() << true << QByteArray();
    QTest::addRow("whole groups") << QByteArray("aGVsbG8h") << true << QByteArray("hello!");
    // Five characters are one group of four and a single leftover. That one carries 6 bits, too
    // few for a byte, so the whole payload is refused rather than cut to "hel".
    QTest::addRow("one character left over") << QByteArray("aGVsb") << false << QByteArray();
    QTest::addRow("fill in the middle") << QByteArray("aG=sbG8h") << false << QByteArray();
    QTest::addRow("three fill characters") << QByteArray("aA===") << false << QByteArray();
    // Fill may be left out, but when present it has to complete a group of four: "aGk=" has four
    // characters, "aGk==" has five.
    QTest::addRow("fill not completing a group") << QByteArray("aGk==") << false << QByteArray();
    QTest::addRow("only fill") << QByteArray("==") << false << QByteArray();
    // "-" and "_" stand for "+" and "/" in the URL-safe alphabet; only the standard alphabet is
    // accepted here.
    QTest::addRow("URL-safe alphabet") << QByteArray("-_8=") << false << QByteArray();
    QTest::addRow("stray character") << QByteArray("aG*k") << false << QByteArray();
    // The explicit length of 4 is needed: without it the constructor would stop at the zero byte
    // and the row would test just "aG".
    QTest::addRow("a zero byte") << QByteArray("aG\0k", 4) << false << QByteArray();
    QTest::addRow("high byte") << QByteArray("aG\xC3\xA9k") << false << QByteArray();
}

void TestDataImageUrl::base64()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, valid);
    QFETCH(QByteArray, bytes);

    // Both overloads must agree. fromLatin1 maps a byte to the character of the same value, so the
    // text form carries the zero and high bytes of the table unchanged.
    const std::optional<QByteArray> fromBytes = decodeBase64(QByteArrayView(payload));
    const std::optional<QByteArray> fromText = decodeBase64(QStringView(QString::fromLatin1(payload)));
    QCOMPARE(fromBytes.has_value(), valid);
    QCOMPARE(fromText.has_value(), valid);
    // QCOMPARE leaves the function on a mismatch, so when valid is true both optionals are known
    // to hold a value here. For refused payloads the bytes column has no meaning.
    if (valid) {
        QCOMPARE(*fromBytes, bytes);
        QCOMPARE(*fromText, bytes);
    }
}

void TestDataImageUrl::addresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("mimeType"); // empty: not an image
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray png = ImageFixtures::png();
    const QByteArray jpeg = ImageFixtures::jpeg();
    const QString png64 = QString::fromLatin1(png.toBase64());
    const QString jpeg64 = QString::fromLatin1(jpeg.toBase64());

    QTest::addRow("png") << "data:image/png;base64," + png64 << "image/png" << png;
    // The type is taken from the decoded bytes, not from the address: a JPEG declared as image/png
    // is reported as image/jpeg.
    QTest::addRow("declared type lies") << "data:image/png;base64," + jpeg64 << "image/jpeg" << jpeg;
    QTest::addRow("any letter case") << "DATA:Image/PNG;BASE64," + png64 << "image/png" << png;
    QTest::addRow("webp") << "data:image/webp;base64," + QString::fromLatin1(ImageFixtures::webp().toBase64())
                          << "image/webp" << ImageFixtures::webp();
    // This payload is well-formed Base64, so the refusal comes from the decoded bytes not being
    // recognised as an image.
    QTest::addRow("text is not an image") << QStringLiteral("data:image/png;base64,aGVsbG8gd29ybGQ=") << QString()
                                          << QByteArray();
    QTest::addRow("payload broken") << "data:image/png;base64,*" + png64 << QString() << QByteArray();
    QTest::addRow("not base64") << "data:image/png," + png64 << QString() << QByteArray();
    // ";base64" has to follow the type directly; a parameter in between makes the address
    // unrecognised.
    QTest::addRow("parameter before base64") << "data:image/png;name=a;base64," + png64 << QString() << QByteArray();
    QTest::addRow("no type") << "data:image/;base64," + png64 << QString() << QByteArray();
    QTest::addRow("not an image type") << "data:text/plain;base64," + png64 << QString() << QByteArray();
    QTest::addRow("empty payload") << QStringLiteral("data:image/png;base64,") << QString() << QByteArray();
    // The first eight bytes of the PNG are enough. The type comes from the signature alone, so a
    // truncated picture is still accepted and handed on as it is.
    QTest::addRow("cut to the signature") << "data:image/png;base64," + QString::fromLatin1(png.left(8).toBase64())
                                          << "image/png" << png.left(8);
}

void TestDataImageUrl::addresses()
{
    QFETCH(QString, address);
    QFETCH(QString, mimeType);
    QFETCH(QByteArray, bytes);

    // The table's addresses are plain ASCII, so toLatin1 loses nothing and both overloads see the
    // same characters.
    const std::optional<DataImage> fromText = decodeImage(QStringView(address));
    const std::optional<DataImage> fromBytes = decodeImage(QByteArrayView(address.toLatin1()));
    QCOMPARE(fromText.has_value(), !mimeType.isEmpty());
    QCOMPARE(fromBytes.has_value(), !mimeType.isEmpty());
    // Testing fromText covers fromBytes too, because both were just compared with the same
    // expectation.
    if (fromText) {
        QCOMPARE(QString(fromText->type.mimeType), mimeType);
        QCOMPARE(fromText->bytes, bytes);
        QCOMPARE(fromBytes->bytes, bytes);
    }
}

void TestDataImageUrl::findInText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("matches"); // each "whole|address"

    QTest::addRow("markdown") << QStringLiteral("a ![x](data:image/png;base64,AAAA) b")
                              << QStringList{"![x](data:image/png;base64,AAAA)|data:image/png;base64,AAAA"};
    // The whole match takes in the blanks inside the parentheses, while the address leaves them
    // out but keeps the line feed within the payload.
    QTest::addRow("markdown with wrapped payload")
        << QStringLiteral("![x]( data:image/png;base64,AA\nAA== )")
        << QStringList{"![x]( data:image/png;base64,AA\nAA== )|data:image/png;base64,AA\nAA=="};
    QTest::addRow("bare ends at white space and punctuation")
        << QStringLiteral("see data:image/gif;base64,R0lG+/9=, then DATA:IMAGE/JPEG;BASE64,/9j/ ok")
        << QStringList{"data:image/gif;base64,R0lG+/9=|data:image/gif;base64,R0lG+/9=",
                       "DATA:IMAGE/JPEG;BASE64,/9j/|DATA:IMAGE/JPEG;BASE64,/9j/"};
    // Without a ")" right after the payload the Markdown form fails and the address is matched on
    // its own, so whole and address are the same range and "![x](" stays outside.
    QTest::addRow("markdown not closed is bare")
        << QStringLiteral("![x](data:image/png;base64,AAAA and")
        << QStringList{"data:image/png;base64,AAAA|data:image/png;base64,AAAA"};
    QTest::addRow("markdown with a title is bare")
        << QStringLiteral("![x](data:image/png;base64,AAAA \"t\")")
        << QStringList{"data:image/png;base64,AAAA|data:image/png;base64,AAAA"};
    // The match starts at the nearest "![" before the address, leaving "![a [b] " outside it.
    QTest::addRow("brackets inside the alt text")
        << QStringLiteral("![a [b] ![c](data:image/png;base64,QQ)")
        << QStringList{"![c](data:image/png;base64,QQ)|data:image/png;base64,QQ"};
    // A letter or a slash directly in front rules an address out.
    QTest::addRow("glued to a word") << QStringLiteral("xdata:image/png;base64,AAAA /data:image/png;base64,AAAA")
                                     << QStringList{};
    QTest::addRow("not base64 form") << QStringLiteral("data:image/png,AAAA data:text/plain;base64,AAAA")
                                     << QStringList{};
    // Fill ends the first payload, and the second address may start right behind it: "=" in front
    // does not count as glue, unlike the "x" of the earlier row.
    QTest::addRow("two in a row")
        << QStringLiteral("data:image/png;base64,AA==data:image/png;base64,BB")
        << QStringList{"data:image/png;base64,AA==|data:image/png;base64,AA==",
                       "data:image/png;base64,BB|data:image/png;base64,BB"};
}

void TestDataImageUrl::findInText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, matches);

    QStringList found;
    // The qualified name is required: inside this member function a plain findInText would find
    // the test slot of that name. Ends are exclusive, hence end minus start as the length.
    for (const TextMatch &m : DataImageUrl::findInText(text))
        found.append(text.mid(m.start, m.end - m.start) + u'|' + text.mid(m.addressStart, m.addressEnd - m.addressStart));
    QCOMPARE(found, matches);
}

void TestDataImageUrl::lifting_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expected"); // %0 for the first reference
    QTest::addColumn<int>("images");

    const QByteArray png64 = ImageFixtures::png().toBase64();
    QByteArray escaped = png64;
    // JSON allows "/" to be written as "\/". The row expects such a run to be recognised and
    // decoded just like the unescaped one.
    escaped.replace("/", "\\/");
    QTest::addRow("string value") << "{\"b\":\"" + png64 + "\"}" << QByteArray("{\"b\":\"%0\"}") << 1;
    // Only the payload is replaced. The "data:image/png;base64," in front stays, so the reference
    // later sits where the payload was.
    QTest::addRow("markdown") << "\"![a](data:image/png;base64," + png64 + ")\""
                              << QByteArray("\"![a](data:image/png;base64,%0)\"") << 1;
    QTest::addRow("escaped slashes") << "[\"" + escaped + "\"]" << QByteArray("[\"%0\"]") << 1;
    // The run has to reach the end of its string or a closing character such as ")"; with a space
    // behind it the body stays untouched.
    QTest::addRow("followed by white space") << "\"" + png64 + " \"" << "\"" + png64 + " \"" << 0;
    QTest::addRow("glued in front") << "\"#" + png64 + "\"" << "\"#" + png64 + "\"" << 0;
    // At 32 characters this run is above the least length of 16, so it stays because of what it
    // decodes to, not because it is short.
    QTest::addRow("not an image") << QByteArray("\"aGVsbG8gd29ybGQgaGVsbG8gd29ybGQ=\"")
                                  << QByteArray("\"aGVsbG8gd29ybGQgaGVsbG8gd29ybGQ=\"") << 0;
    // References are numbered from 0 in order of appearance, and equal pictures are not merged at
    // this stage: the same PNG twice gives two entries.
    QTest::addRow("two, then text") << "[\"" + png64 + "\",\"" + png64 + "\",\"end\"]"
                                    << QByteArray("[\"%0\",\"%1\",\"end\"]") << 2;
}

void TestDataImageUrl::lifting()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expected);
    QFETCH(int, images);

    const LiftedBody lifted = liftImages(body, "k", 16);
    expected.replace("%0", "\\u0001k:0\\u0001");
    expected.replace("%1", "\\u0001k:1\\u0001");
    QCOMPARE(lifted.body, expected);
    QCOMPARE(lifted.images.size(), images);
    for (const DataImage &image : lifted.images)
        QCOMPARE(image.bytes, ImageFixtures::png());
    // Nothing shorter than the least run is taken.
    QCOMPARE(liftImages(body, "k", body.size()).body, body);
    // Lifted a piece at a time, the pieces ending anywhere: the same.
    for (const qsizetype budget : {qsizetype(1), qsizetype(3), qsizetype(97)}) {
        // A lifter carries its position from one advance to the next, so a fresh one is needed per
        // budget. A budget of 1 makes pieces end within runs and escapes as well.
        ImageLifter lifter(body, "k", 16);
        while (!lifter.advance(budget)) {
        }
        // take() comes only after advance() has returned true, when the whole body has been worked
        // through.
        const LiftedBody pieces = lifter.take();
        QCOMPARE(pieces.body, lifted.body);
        QCOMPARE(pieces.images.size(), images);
        for (const DataImage &image : pieces.images)
            QCOMPARE(image.bytes, ImageFixtures::png());
    }
}

// Runs under a QCoreApplication, without a GUI. The moc include below is needed because the
// Q_OBJECT class is declared in this source file instead of a header.
QTEST_GUILESS_MAIN(TestDataImageUrl)
#include "tst_data_image_url.moc"
