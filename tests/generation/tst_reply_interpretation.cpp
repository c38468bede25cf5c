#include "errors.h"
#include "image_link_patterns.h"
#include "reply_interpretation.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

using namespace ReplyInterpretation;

namespace {

// The reply as the client decodes it; only objects occur at this point.
QJsonObject reply(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qFatal("bad fixture: %s", json.constData());
    return document.object();
}

QStringList urlsOf(const ChatResponse &response)
{
    QStringList urls;
    for (const GeneratedImagePtr &image : response.images)
        urls.append(image->url);
    return urls;
}

QString interpretationFailure(const QJsonObject &decoded, bool hasReferenceImage)
{
    const std::optional<QJsonValue> content = extractResponseContent(decoded);
    if (!content)
        return QStringLiteral("<no content>");
    try {
        parseResponseContent(*content, hasReferenceImage, ImageGenerationOptions());
    } catch (const Exception &e) {
        return e.text();
    }
    return {};
}

// What a global search with the plain pattern finds: the reference the fast
// scans must agree with.
QList<ImageLinkPatterns::Match> referenceMatches(const QRegularExpression &regex, const QString &text, int group)
{
    QList<ImageLinkPatterns::Match> matches;
    QRegularExpressionMatchIterator it = regex.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        matches.append({m.capturedStart(0), m.capturedEnd(0), m.capturedStart(group), m.capturedEnd(group)});
    }
    return matches;
}

QString describe(const QList<ImageLinkPatterns::Match> &matches)
{
    QStringList parts;
    for (const auto &m : matches)
        parts.append(QStringLiteral("[%1,%2) g[%3,%4)").arg(m.start).arg(m.end).arg(m.captureStart).arg(m.captureEnd));
    return parts.join(u' ');
}

} // namespace

class TestReplyInterpretation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void replyShapes_data();
    void replyShapes();
    void failures_data();
    void failures();
    void assetsCarryNameAndType();
    void ecmaScriptTextRules_data();
    void ecmaScriptTextRules();
    void fastScansAgreeWithPatterns();
    void mimeTypeFromUrl_data();
    void mimeTypeFromUrl();
    void fileNameFromUrl_data();
    void fileNameFromUrl();
    void madeUpFileName();
    void readImageUrlFromMapOrder();
};

void TestReplyInterpretation::replyShapes_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("hasReferenceImage");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("urls");

    QTest::addRow("prose and markdown link")
        << QByteArray(R"j({"choices":[{"message":{"content":"Here it is: ![cat](https://cdn.test/a.png)"}}]})j") << false
        << QStringLiteral("Here it is:") << QStringList{"https://cdn.test/a.png"};
    QTest::addRow("only a link, no reference")
        << QByteArray(R"j({"choices":[{"message":{"content":"![](https://cdn.test/a.png)"}}]})j") << false
        << QStringLiteral("已完成图片生成，共 1 张。") << QStringList{"https://cdn.test/a.png"};
    QTest::addRow("only a link, with reference")
        << QByteArray(R"j({"choices":[{"message":{"content":"  ![x](https://cdn.test/a.png)\n"}}]})j") << true
        << QStringLiteral("已完成参考图生成，共 1 张。") << QStringList{"https://cdn.test/a.png"};
    QTest::addRow("markdown link without extension")
        << QByteArray(R"j({"choices":[{"message":{"content":"![x](https://cdn.test/img/123)"}}]})j") << false
        << QStringLiteral("已完成图片生成，共 1 张。") << QStringList{"https://cdn.test/img/123"};
    QTest::addRow("markdown link with a title stays text")
        << QByteArray(R"j({"choices":[{"message":{"content":"![x](https://cdn.test/a.png \"t\")"}}]})j") << false
        << QStringLiteral("![x](https://cdn.test/a.png \"t\")") << QStringList{"https://cdn.test/a.png"};
    QTest::addRow("extension inside the path gives two")
        << QByteArray(R"j({"choices":[{"message":{"content":"![x](https://cdn.test/img.png/raw)"}}]})j") << false
        << QStringLiteral("已完成图片生成，共 2 张。")
        << QStringList{"https://cdn.test/img.png/raw", "https://cdn.test/img.png"};
    QTest::addRow("bare address cut inside the host")
        << QByteArray(R"j({"choices":[{"message":{"content":"see https://a.png.example.com/x.jpg now"}}]})j") << false
        << QStringLiteral("see https://a.png.example.com/x.jpg now") << QStringList{"https://a.png"};
    QTest::addRow("bare address before a parenthesis")
        << QByteArray(R"j({"choices":[{"message":{"content":"(https://x.test/a.png)"}}]})j") << false
        << QStringLiteral("(https://x.test/a.png)") << QStringList{"https://x.test/a.png"};
    QTest::addRow("query belongs, fragment does not")
        << QByteArray(R"j({"data":"https://x.test/a.png?w=1&h=2) https://x.test/b.gif#frag"})j") << false
        << QStringLiteral("https://x.test/a.png?w=1&h=2) https://x.test/b.gif#frag")
        << QStringList{"https://x.test/a.png?w=1&h=2", "https://x.test/b.gif"};
    QTest::addRow("upper-case bare address")
        << QByteArray(R"j({"data":"HTTPS://X.TEST/A.JPEG"})j") << false << QStringLiteral("HTTPS://X.TEST/A.JPEG")
        << QStringList{"HTTPS://X.TEST/A.JPEG"};
    QTest::addRow("markdown scheme in capitals is no link")
        << QByteArray(R"j({"data":"![x](HTTPS://x.test/a)"})j") << false << QStringLiteral("![x](HTTPS://x.test/a)")
        << QStringList{};
    QTest::addRow("same address in a part and in text")
        << QByteArray(R"j({"data":[{"type":"text","text":"https://x.test/a.png"},)j"
                      R"j({"type":"image_url","image_url":{"url":"https://x.test/a.png"}}]})j")
        << false << QStringLiteral("https://x.test/a.png") << QStringList{"https://x.test/a.png"};
    QTest::addRow("addresses differing in case")
        << QByteArray(R"j({"data":"![a](https://x.test/a.png) https://x.test/A.png"})j") << false
        << QStringLiteral("https://x.test/A.png") << QStringList{"https://x.test/a.png", "https://x.test/A.png"};
    QTest::addRow("images-style data array")
        << QByteArray(R"j({"created":1,"data":[{"url":"https://x.test/1.png"},{"url":" https://x.test/2.png "},)j"
                      R"j({"url":"https://x.test/1.png"}]})j")
        << false << QStringLiteral("已完成图片生成，共 2 张。")
        << QStringList{"https://x.test/1.png", "https://x.test/2.png"};
    QTest::addRow("number content") << QByteArray(R"j({"choices":[{"message":{"content":42}}]})j") << false
                                    << QStringLiteral("42") << QStringList{};
    QTest::addRow("boolean content") << QByteArray(R"j({"data":true})j") << false << QStringLiteral("true")
                                     << QStringList{};
    QTest::addRow("text without image") << QByteArray(R"j({"choices":[{"message":{"content":" hello "}}]})j")
                                        << false << QStringLiteral("hello") << QStringList{};
    QTest::addRow("second choice ignored")
        << QByteArray(R"j({"choices":[{"message":{"content":"first"}},)j"
                      R"j({"message":{"content":"![a](https://x.test/b.png)"}}]})j")
        << false << QStringLiteral("first") << QStringList{};
    QTest::addRow("null content falls through to data")
        << QByteArray(R"j({"choices":[{"message":{"content":null}}],"data":"https://x.test/d.png"})j") << false
        << QStringLiteral("https://x.test/d.png") << QStringList{"https://x.test/d.png"};
    QTest::addRow("output parts")
        << QByteArray(R"j({"data":[{"type":"output_text","text":"done"},)j"
                      R"j({"type":"output_image","image_url":"https://x.test/o.webp"},"https://x.test/s.png",7]})j")
        << false << QStringLiteral("done") << QStringList{"https://x.test/o.webp"};
    QTest::addRow("image part with null image_url reads the object")
        << QByteArray(R"j({"data":[{"type":"image_url","image_url":null,"url":"https://x.test/u.gif"}]})j") << false
        << QStringLiteral("已完成图片生成，共 1 张。") << QStringList{"https://x.test/u.gif"};
    QTest::addRow("text part with null text reads the object")
        << QByteArray(R"j({"data":[{"type":"text","text":null,"imageUrl":"https://x.test/t.png"}]})j") << false
        << QStringLiteral("已完成图片生成，共 1 张。") << QStringList{"https://x.test/t.png"};
    QTest::addRow("image part reads image_url only")
        << QByteArray(R"j({"data":[{"type":"image_url","image_url":{"href":"x"},"url":"https://x.test/n.png"}]})j")
        << false << QString() << QStringList{};
    QTest::addRow("typeless part with text and address")
        << QByteArray(R"j({"data":[{"text":"caption ![a](https://x.test/a.png)","output_url":"https://x.test/b.png"}]})j")
        << false << QStringLiteral("caption") << QStringList{"https://x.test/a.png", "https://x.test/b.png"};
    QTest::addRow("numeric type and text")
        << QByteArray(R"j({"data":[{"type":5,"text":12.5}]})j") << false << QStringLiteral("12.5") << QStringList{};
    QTest::addRow("object content")
        << QByteArray(R"j({"choices":[{"message":{"content":{"type":"image","text":"caption",)j"
                      R"j("output_url":" https://x.test/o.png "}}}]})j")
        << false << QStringLiteral("caption") << QStringList{"https://x.test/o.png"};
    QTest::addRow("text parts joined")
        << QByteArray(R"j({"data":[{"type":"text","text":"one"},{"type":"text","text":"  "},{"type":"text","text":"two"}]})j")
        << false << QStringLiteral("one\n\ntwo") << QStringList{};
    QTest::addRow("link spanning a line break")
        << QByteArray(R"j({"data":"a ![x\ny](https://x.test/n.png) b"})j") << false << QStringLiteral("a  b")
        << QStringList{"https://x.test/n.png"};
}

void TestReplyInterpretation::replyShapes()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, hasReferenceImage);
    QFETCH(QString, text);
    QFETCH(QStringList, urls);

    const std::optional<QJsonValue> content = extractResponseContent(reply(json));
    QVERIFY(content);
    if (text.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(Exception, parseResponseContent(*content, hasReferenceImage, ImageGenerationOptions()));
        return;
    }
    const ChatResponse response = parseResponseContent(*content, hasReferenceImage, ImageGenerationOptions());
    QCOMPARE(response.text, text);
    QCOMPARE(urlsOf(response), urls);
}

void TestReplyInterpretation::failures_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("failure");

    const QString nothing = QStringLiteral("Exception: 接口已返回成功，但没有解析到图片结果。");
    QTest::addRow("empty object") << QByteArray("{}") << QStringLiteral("<no content>");
    QTest::addRow("empty choices") << QByteArray(R"j({"choices":[]})j") << QStringLiteral("<no content>");
    QTest::addRow("choice not an object") << QByteArray(R"j({"choices":["x"]})j") << QStringLiteral("<no content>");
    QTest::addRow("null data") << QByteArray(R"j({"data":null})j") << QStringLiteral("<no content>");
    QTest::addRow("base64 only") << QByteArray(R"j({"data":[{"b64_json":"iVBORw0KGgo="}]})j") << nothing;
    QTest::addRow("strings only") << QByteArray(R"j({"choices":[{"message":{"content":["https://x.test/a.png"]}}]})j")
                                  << nothing;
    QTest::addRow("blank string") << QByteArray(R"j({"data":" \n "})j") << nothing;
    QTest::addRow("empty url") << QByteArray(R"j({"data":{"url":"  ","image_url":""}})j") << nothing;
}

void TestReplyInterpretation::failures()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, failure);
    QCOMPARE(interpretationFailure(reply(json), false), failure);
}

void TestReplyInterpretation::assetsCarryNameAndType()
{
    const ChatResponse response = parseResponseContent(
        QJsonValue(QStringLiteral("![a](https://x.test/p/%E5%9B%BE%201.JPG?sig=1) https://x.test/q/b.webp")), false,
        ImageGenerationOptions(QStringLiteral("16:9")));
    // The bare pass finds the link's address again (query up to the ")"): a repeat.
    QCOMPARE(response.images.size(), 2);
    QCOMPARE(response.images[0]->url, QStringLiteral("https://x.test/p/%E5%9B%BE%201.JPG?sig=1"));
    QCOMPARE(response.images[0]->fileName, QStringLiteral("图 1.JPG"));
    QCOMPARE(response.images[0]->mimeType, QStringLiteral("image/jpeg"));
    QCOMPARE(response.images[1]->url, QStringLiteral("https://x.test/q/b.webp"));
    QCOMPARE(response.images[1]->fileName, QStringLiteral("b.webp"));
    QCOMPARE(response.images[1]->mimeType, QStringLiteral("image/webp"));
}

void TestReplyInterpretation::ecmaScriptTextRules_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QString>("stripped");

    // U+0085 is white space to Unicode but not to ECMAScript; U+00A0, U+FEFF
    // and U+2028 are white space to ECMAScript but not to PCRE's "\s".
    QTest::addRow("NEL is part of an address")
        << QStringLiteral("![a](https://x.test/a\u0085b.png)")
        << QStringList{QStringLiteral("https://x.test/a\u0085b.png"), QStringLiteral("https://x.test/a\u0085b.png")}
        << QString();
    QTest::addRow("no-break space ends an address")
        << QStringLiteral("![a](https://x.test/a\u00A0b.png)") << QStringList{}
        << QStringLiteral("![a](https://x.test/a\u00A0b.png)");
    QTest::addRow("byte-order mark ends an address")
        << (QStringLiteral("https://x.test/a") + QChar(0xFEFF) + QStringLiteral("b.png")) << QStringList{}
        << (QStringLiteral("https://x.test/a") + QChar(0xFEFF) + QStringLiteral("b.png"));
    QTest::addRow("line separator ends an address")
        << QStringLiteral("https://x.test/a\u2028b.png https://x.test/c.png\u2028")
        << QStringList{QStringLiteral("https://x.test/c.png")}
        << QStringLiteral("https://x.test/a\u2028b.png https://x.test/c.png\u2028");
    QTest::addRow("long s is no s") << QStringLiteral("httpſ://x.test/a.png") << QStringList{}
                                    << QStringLiteral("httpſ://x.test/a.png");
    QTest::addRow("dotted capital I is no i") << QStringLiteral("https://x.test/a.gİf") << QStringList{}
                                              << QStringLiteral("https://x.test/a.gİf");
    QTest::addRow("unpaired surrogate before an address")
        << (QString(QChar(0xD800)) + QStringLiteral(" ![a](https://x.test/s.png)"))
        << QStringList{QStringLiteral("https://x.test/s.png"), QStringLiteral("https://x.test/s.png")}
        << (QString(QChar(0xD800)) + u' ');
    QTest::addRow("unpaired surrogate inside an address")
        << (QStringLiteral("https://x.test/") + QChar(0xDC00) + QStringLiteral(".png"))
        << QStringList{QStringLiteral("https://x.test/") + QChar(0xDC00) + QStringLiteral(".png")}
        << (QStringLiteral("https://x.test/") + QChar(0xDC00) + QStringLiteral(".png"));
    QTest::addRow("astral characters") << QStringLiteral("![😀](https://x.test/😀.gif)")
                                       << QStringList{QStringLiteral("https://x.test/😀.gif"),
                                                      QStringLiteral("https://x.test/😀.gif")}
                                       << QString();
    QTest::addRow("closing bracket inside an address")
        << QStringLiteral("![a](https://x.test/a]b)") << QStringList{QStringLiteral("https://x.test/a]b")}
        << QString();
    QTest::addRow("two links side by side")
        << QStringLiteral("![a](http://x.test/1)![b](https://x.test/2)x")
        << QStringList{QStringLiteral("http://x.test/1"), QStringLiteral("https://x.test/2")} << QStringLiteral("x");
    QTest::addRow("jpeg before jpg") << QStringLiteral("http://x.test/a.jpeg?x=1 http://x.test/b.jpg")
                                     << QStringList{QStringLiteral("http://x.test/a.jpeg?x=1"),
                                                    QStringLiteral("http://x.test/b.jpg")}
                                     << QStringLiteral("http://x.test/a.jpeg?x=1 http://x.test/b.jpg");
    QTest::addRow("scheme needs something before the extension")
        << QStringLiteral("http://.png http://a.png") << QStringList{QStringLiteral("http://a.png")}
        << QStringLiteral("http://.png http://a.png");
}

void TestReplyInterpretation::ecmaScriptTextRules()
{
    QFETCH(QString, text);
    QFETCH(QStringList, urls);
    QFETCH(QString, stripped);
    QCOMPARE(extractImageUrls(text), urls);
    QCOMPARE(stripImageMarkdown(text), stripped);
}

void TestReplyInterpretation::fastScansAgreeWithPatterns()
{
    // Random text over the characters the patterns care about: the scans
    // that skip start positions must find exactly what a plain global search
    // finds.
    static const QString alphabet = QStringLiteral("![]()hHtTpPsS:/.?xgnjewbif \n\u00A0");
    QRandomGenerator random(20240611);
    const QStringList pieces = {QStringLiteral("http://"), QStringLiteral("https://"), QStringLiteral("HTTP://"),
                                QStringLiteral("![a]("), QStringLiteral(".png"), QStringLiteral(".JPG"),
                                QStringLiteral("?q"), QStringLiteral("]("), QStringLiteral(")"),
                                QStringLiteral("!["), QStringLiteral("](http://"), QStringLiteral("](https://")};
    int markdownHits = 0;
    int directHits = 0;
    // Long runs of plain letters with the odd piece and character that is
    // not ASCII, for the scans that skip over plain text in blocks.
    static const QString rare = QStringLiteral("猫\u0085\u2028\u3000\u00A0\uFEFF");
    for (int round = 0; round < 6000; ++round) {
        QString text;
        const bool sparse = round % 2 == 1;
        const int length = sparse ? random.bounded(20, 200) : random.bounded(1, 40);
        for (int i = 0; i < length; ++i) {
            if (sparse) {
                const int pick = random.bounded(100);
                if (pick < 6)
                    text += pieces.at(random.bounded(int(pieces.size())));
                else if (pick < 8)
                    text += rare.at(random.bounded(int(rare.size())));
                else if (pick < 10)
                    text += alphabet.at(random.bounded(int(alphabet.size())));
                else
                    text += QChar(u'a' + random.bounded(26));
            } else if (random.bounded(2) == 0) {
                text += pieces.at(random.bounded(int(pieces.size())));
            } else {
                text += alphabet.at(random.bounded(int(alphabet.size())));
            }
        }
        const auto markdown = ImageLinkPatterns::markdownImageLinks(text);
        const auto markdownReference = referenceMatches(ImageLinkPatterns::markdownImageRegex(), text, 1);
        if (describe(markdown) != describe(markdownReference))
            QFAIL(qPrintable(QStringLiteral("markdown scan differs on \"%1\": %2 vs %3")
                                 .arg(text, describe(markdown), describe(markdownReference))));
        markdownHits += int(markdown.size());
        const auto direct = ImageLinkPatterns::directImageUrls(text);
        directHits += int(direct.size());
        const auto directReference = referenceMatches(ImageLinkPatterns::directImageUrlRegex(), text, 0);
        if (describe(direct) != describe(directReference))
            QFAIL(qPrintable(QStringLiteral("address scan differs on \"%1\": %2 vs %3")
                                 .arg(text, describe(direct), describe(directReference))));
    }
    // The texts must actually contain matches for the comparison to mean much.
    QVERIFY2(markdownHits > 100 && directHits > 100, qPrintable(QStringLiteral("%1 %2").arg(markdownHits).arg(directHits)));
}

void TestReplyInterpretation::mimeTypeFromUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("mimeType");
    QTest::addRow("jpg before webp") << QStringLiteral("https://x.test/a.jpg/b.webp") << QStringLiteral("image/jpeg");
    QTest::addRow("upper-case JPEG") << QStringLiteral("https://x.test/a.JPEG") << QStringLiteral("image/jpeg");
    QTest::addRow("webp before gif") << QStringLiteral("https://x.test/a.gif.webp") << QStringLiteral("image/webp");
    QTest::addRow("gif in the query") << QStringLiteral("https://x.test/a?f=.GIF") << QStringLiteral("image/gif");
    QTest::addRow("png") << QStringLiteral("https://x.test/a.png") << QStringLiteral("image/png");
    QTest::addRow("nothing known") << QStringLiteral("https://x.test/a") << QStringLiteral("image/png");
    QTest::addRow("jpg without dot") << QStringLiteral("https://x.test/jpg") << QStringLiteral("image/png");
}

void TestReplyInterpretation::mimeTypeFromUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, mimeType);
    QCOMPARE(resolveMimeTypeFromUrl(url), mimeType);
}

void TestReplyInterpretation::fileNameFromUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("fileName"); // empty: the made-up name
    QTest::addRow("last segment") << QStringLiteral("https://x.test/a/b/photo.png?x=1#f") << QStringLiteral("photo.png");
    QTest::addRow("percent-decoded") << QStringLiteral("https://x.test/%E5%9B%BE%20one.png") << QStringLiteral("图 one.png");
    QTest::addRow("encoded slash stays in the segment") << QStringLiteral("https://x.test/a%2Fb.png")
                                                        << QStringLiteral("a/b.png");
    QTest::addRow("no path") << QStringLiteral("https://x.test") << QString();
    QTest::addRow("root path") << QStringLiteral("https://x.test/") << QString();
    QTest::addRow("trailing slash") << QStringLiteral("https://x.test/a/") << QString();
    QTest::addRow("blank segment") << QStringLiteral("https://x.test/a/%20") << QString();
    QTest::addRow("host only with query") << QStringLiteral("https://x.test?a=b.png") << QString();
    QTest::addRow("unparsable") << QStringLiteral("http://[::1/a.png") << QString();
}

void TestReplyInterpretation::fileNameFromUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, fileName);
    const QString name = resolveFileNameFromUrl(url, ImageGenerationOptions());
    if (fileName.isEmpty())
        QVERIFY2(name.startsWith(QLatin1String("packy_1x1_")) && name.endsWith(QLatin1String(".png")), qPrintable(name));
    else
        QCOMPARE(name, fileName);
}

void TestReplyInterpretation::madeUpFileName()
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QString name = resolveFileNameFromUrl(QStringLiteral("https://x.test/"), ImageGenerationOptions(QStringLiteral("16:9")));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^packy_16x9_(\\d+)\\.png$")).match(name);
    QVERIFY2(m.hasMatch(), qPrintable(name));
    const qint64 millis = m.captured(1).toLongLong();
    QVERIFY(millis >= before && millis <= after);
}

void TestReplyInterpretation::readImageUrlFromMapOrder()
{
    QCOMPARE(readImageUrlFromMap(reply(R"j({"outputUrl":"e","output_url":"d","imageUrl":"c","image_url":" ","url":null})j")),
             std::optional<QString>(QStringLiteral("c")));
    QCOMPARE(readImageUrlFromMap(reply(R"j({"image_url":{"url":"u"}})j")),
             std::optional<QString>(QStringLiteral(R"j({"url":"u"})j")));
    QCOMPARE(readImageUrlFromMap(reply(R"j({"url":7})j")), std::optional<QString>(QStringLiteral("7")));
    QCOMPARE(readImageUrlFromMap(reply(R"j({"href":"x"})j")), std::nullopt);
}

QTEST_GUILESS_MAIN(TestReplyInterpretation)
#include "tst_reply_interpretation.moc"
