/*
 * Checks how a relay's reply becomes a ChatResponse: where its content is found, which pictures
 * its text and parts name, and what is left as text. JSON fixtures pass through reply(), then
 * through the content functions or through interpretReply(), and come back as plain strings and
 * lists that QCOMPARE can print. Two tests compare implementations instead of fixed results: the
 * fast link scans against the regular expressions, and readReply() and readReplyInTurns() against
 * decoding the whole body first. The tests change no shared state, so their order does not matter.
 */
#include "await_task.h"
#include "chat_request.h"
#include "errors.h"
#include "image_fixtures.h"
#include "image_link_patterns.h"
#include "reply_interpretation.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
    // A broken fixture is a mistake in the test itself, so the run is stopped with the text shown.
    // QVERIFY could not be used here, as it returns no value.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qFatal("bad fixture: %s", json.constData());
    return document.object();
}

// Keeps the order of the pictures, so the comparisons check the order as well.
QStringList urlsOf(const ChatResponse &response)
{
    QStringList urls;
    for (const GeneratedImagePtr &image : response.images)
        urls.append(image->url);
    return urls;
}

// Puts three outcomes into one string: "<no content>" when the reply has no place for content, the
// exception's text when a place was found but could not be read, and an empty string for success.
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
        // Start and end of the whole match, then of the group that holds the address. With group 0
        // the two pairs are equal.
        matches.append({m.capturedStart(0), m.capturedEnd(0), m.capturedStart(group), m.capturedEnd(group)});
    }
    return matches;
}

// Two match lists are compared in this form, and the same text shows the offsets when they differ.
// Ranges are half open: "[0,4)" covers positions 0 to 3.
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
    void relayShapes_data();
    void relayShapes();
    void largeDataImage();
    void picturesPerReplyAreLimited_data();
    void picturesPerReplyAreLimited();
    void liftedPicturesReadAlike_data();
    void liftedPicturesReadAlike();
};

// An empty text column stands for a reply that must be refused; replyShapes() then expects an
// exception and does not look at urls.
void TestReplyInterpretation::replyShapes_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("hasReferenceImage");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("urls");

    // The link is taken out of the text and the blank before it is trimmed away.
    QTest::addRow("prose and markdown link")
        << QByteArray(R"j({"choices":[{"message":{"content":"Here it is: ![cat](https://cdn.test/a.png)"}}]})j") << false
        << QStringLiteral("Here it is:") << QStringList{"https://cdn.test/a.png"};
    // Nothing is left once the link is out, so a summary with the number of pictures takes its
    // place. The reference image flag changes only its wording, as the next row shows.
    QTest::addRow("only a link, no reference")
        << QByteArray(R"j({"choices":[{"message":{"content":"![](https://cdn.test/a.png)"}}]})j") << false
        << QStringLiteral("已完成图片生成，共 1 张。") << QStringList{"https://cdn.test/a.png"};
    QTest::addRow("only a link, with reference")
        << QByteArray(R"j({"choices":[{"message":{"content":"  ![x](https://cdn.test/a.png)\n"}}]})j") << true
        << QStringLiteral("已完成参考图生成，共 1 张。") << QStringList{"https://cdn.test/a.png"};
    // A Markdown link says by its form that it is a picture, so no extension is needed. A bare
    // address does need one.
    QTest::addRow("markdown link without extension")
        << QByteArray(R"j({"choices":[{"message":{"content":"![x](https://cdn.test/img/123)"}}]})j") << false
        << QStringLiteral("已完成图片生成，共 1 张。") << QStringList{"https://cdn.test/img/123"};
    // The Markdown pattern wants the closing parenthesis right after the address, so this link is
    // not stripped. The picture still comes in through the search for bare addresses, which ends
    // at the blank.
    QTest::addRow("markdown link with a title stays text")
        << QByteArray(R"j({"choices":[{"message":{"content":"![x](https://cdn.test/a.png \"t\")"}}]})j") << false
        << QStringLiteral("![x](https://cdn.test/a.png \"t\")") << QStringList{"https://cdn.test/a.png"};
    // The Markdown pass takes the whole address and the bare pass stops after ".png". The two
    // strings differ, so neither counts as a repeat and both are kept.
    QTest::addRow("extension inside the path gives two")
        << QByteArray(R"j({"choices":[{"message":{"content":"![x](https://cdn.test/img.png/raw)"}}]})j") << false
        << QStringLiteral("已完成图片生成，共 2 张。")
        << QStringList{"https://cdn.test/img.png/raw", "https://cdn.test/img.png"};
    // The first extension that can end the address wins, even inside the host name. The rest,
    // ".example.com/x.jpg", has no scheme of its own and gives no second picture.
    QTest::addRow("bare address cut inside the host")
        << QByteArray(R"j({"choices":[{"message":{"content":"see https://a.png.example.com/x.jpg now"}}]})j") << false
        << QStringLiteral("see https://a.png.example.com/x.jpg now") << QStringList{"https://a.png"};
    // Only Markdown links are taken out; a bare address stays in the text it was found in.
    QTest::addRow("bare address before a parenthesis")
        << QByteArray(R"j({"choices":[{"message":{"content":"(https://x.test/a.png)"}}]})j") << false
        << QStringLiteral("(https://x.test/a.png)") << QStringList{"https://x.test/a.png"};
    // A query runs on to the next blank or closing parenthesis, so "?w=1&h=2" belongs to the first
    // address, while "#frag" is cut from the second.
    QTest::addRow("query belongs, fragment does not")
        << QByteArray(R"j({"data":"https://x.test/a.png?w=1&h=2) https://x.test/b.gif#frag"})j") << false
        << QStringLiteral("https://x.test/a.png?w=1&h=2) https://x.test/b.gif#frag")
        << QStringList{"https://x.test/a.png?w=1&h=2", "https://x.test/b.gif"};
    // The bare search ignores case but hands the address on as written.
    QTest::addRow("upper-case bare address")
        << QByteArray(R"j({"data":"HTTPS://X.TEST/A.JPEG"})j") << false << QStringLiteral("HTTPS://X.TEST/A.JPEG")
        << QStringList{"HTTPS://X.TEST/A.JPEG"};
    // The Markdown pattern takes the scheme in small letters only. The bare search would accept
    // the capitals but finds no extension, so the reply is plain text.
    QTest::addRow("markdown scheme in capitals is no link")
        << QByteArray(R"j({"data":"![x](HTTPS://x.test/a)"})j") << false << QStringLiteral("![x](HTTPS://x.test/a)")
        << QStringList{};
    // Repeats are dropped across the whole reply, not just within one part.
    QTest::addRow("same address in a part and in text")
        << QByteArray(R"j({"data":[{"type":"text","text":"https://x.test/a.png"},)j"
                      R"j({"type":"image_url","image_url":{"url":"https://x.test/a.png"}}]})j")
        << false << QStringLiteral("https://x.test/a.png") << QStringList{"https://x.test/a.png"};
    // Addresses are compared exactly, as a server may tell the two paths apart.
    QTest::addRow("addresses differing in case")
        << QByteArray(R"j({"data":"![a](https://x.test/a.png) https://x.test/A.png"})j") << false
        << QStringLiteral("https://x.test/A.png") << QStringList{"https://x.test/a.png", "https://x.test/A.png"};
    // Three entries give two pictures: the second is trimmed, and the third repeats the first.
    QTest::addRow("images-style data array")
        << QByteArray(R"j({"created":1,"data":[{"url":"https://x.test/1.png"},{"url":" https://x.test/2.png "},)j"
                      R"j({"url":"https://x.test/1.png"}]})j")
        << false << QStringLiteral("已完成图片生成，共 2 张。")
        << QStringList{"https://x.test/1.png", "https://x.test/2.png"};
    // A number or boolean is turned into text and counts as an answer, so it does not end in the
    // failure for an empty result.
    QTest::addRow("number content") << QByteArray(R"j({"choices":[{"message":{"content":42}}]})j") << false
                                    << QStringLiteral("42") << QStringList{};
    QTest::addRow("boolean content") << QByteArray(R"j({"data":true})j") << false << QStringLiteral("true")
                                     << QStringList{};
    QTest::addRow("text without image") << QByteArray(R"j({"choices":[{"message":{"content":" hello "}}]})j")
                                        << false << QStringLiteral("hello") << QStringList{};
    // Only the first choice is read, so the picture in the second must not appear.
    QTest::addRow("second choice ignored")
        << QByteArray(R"j({"choices":[{"message":{"content":"first"}},)j"
                      R"j({"message":{"content":"![a](https://x.test/b.png)"}}]})j")
        << false << QStringLiteral("first") << QStringList{};
    // Null counts as absent, so the search goes on to "data".
    QTest::addRow("null content falls through to data")
        << QByteArray(R"j({"choices":[{"message":{"content":null}}],"data":"https://x.test/d.png"})j") << false
        << QStringLiteral("https://x.test/d.png") << QStringList{"https://x.test/d.png"};
    // Members of a part list that are not objects are skipped: neither the address given as a
    // plain string nor the 7 leaves a trace.
    QTest::addRow("output parts")
        << QByteArray(R"j({"data":[{"type":"output_text","text":"done"},)j"
                      R"j({"type":"output_image","image_url":"https://x.test/o.webp"},"https://x.test/s.png",7]})j")
        << false << QStringLiteral("done") << QStringList{"https://x.test/o.webp"};
    // With image_url null, the part's other address keys are read instead.
    QTest::addRow("image part with null image_url reads the object")
        << QByteArray(R"j({"data":[{"type":"image_url","image_url":null,"url":"https://x.test/u.gif"}]})j") << false
        << QStringLiteral("已完成图片生成，共 1 张。") << QStringList{"https://x.test/u.gif"};
    QTest::addRow("text part with null text reads the object")
        << QByteArray(R"j({"data":[{"type":"text","text":null,"imageUrl":"https://x.test/t.png"}]})j") << false
        << QStringLiteral("已完成图片生成，共 1 张。") << QStringList{"https://x.test/t.png"};
    // Here image_url is present and not null, so it alone is read. It holds no address under a
    // known key, and the "url" beside it does not help, so nothing is found and the reply is
    // refused.
    QTest::addRow("image part reads image_url only")
        << QByteArray(R"j({"data":[{"type":"image_url","image_url":{"href":"x"},"url":"https://x.test/n.png"}]})j")
        << false << QString() << QStringList{};
    // Without a type a part may give both: its text is searched first, then its address keys, and
    // the pictures come in that order.
    QTest::addRow("typeless part with text and address")
        << QByteArray(R"j({"data":[{"text":"caption ![a](https://x.test/a.png)","output_url":"https://x.test/b.png"}]})j")
        << false << QStringLiteral("caption") << QStringList{"https://x.test/a.png", "https://x.test/b.png"};
    QTest::addRow("numeric type and text")
        << QByteArray(R"j({"data":[{"type":5,"text":12.5}]})j") << false << QStringLiteral("12.5") << QStringList{};
    // A single object is read like a list with one part, and the address is trimmed.
    QTest::addRow("object content")
        << QByteArray(R"j({"choices":[{"message":{"content":{"type":"image","text":"caption",)j"
                      R"j("output_url":" https://x.test/o.png "}}}]})j")
        << false << QStringLiteral("caption") << QStringList{"https://x.test/o.png"};
    // Text parts are joined with an empty line between them. The blank part is dropped first;
    // otherwise four line breaks would stand between the words.
    QTest::addRow("text parts joined")
        << QByteArray(R"j({"data":[{"type":"text","text":"one"},{"type":"text","text":"  "},{"type":"text","text":"two"}]})j")
        << false << QStringLiteral("one\n\ntwo") << QStringList{};
    // The text in brackets may run over a line break. The blanks on both sides of the link stay,
    // hence two between a and b.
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
        // These rows must get past the content check above and fail while the content is being
        // read.
        QVERIFY_THROWS_EXCEPTION(Exception, parseResponseContent(*content, hasReferenceImage, ImageGenerationOptions()));
        return;
    }
    const ChatResponse response = parseResponseContent(*content, hasReferenceImage, ImageGenerationOptions());
    QCOMPARE(response.text, text);
    QCOMPARE(urlsOf(response), urls);
}

// Two kinds of failure: "<no content>" when neither choices nor data offers anything to read, and
// the message in nothing when content was there but gave neither text nor picture.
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
    // The same string would give a picture if it were the content itself; as a member of a list it
    // is skipped.
    QTest::addRow("strings only") << QByteArray(R"j({"choices":[{"message":{"content":["https://x.test/a.png"]}}]})j")
                                  << nothing;
    QTest::addRow("blank string") << QByteArray(R"j({"data":" \n "})j") << nothing;
    // Blank addresses count as missing, so no picture with an empty address is made.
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
    // The address is kept exactly as sent, percent signs and query included; only the file name is
    // decoded.
    QCOMPARE(response.images[0]->url, QStringLiteral("https://x.test/p/%E5%9B%BE%201.JPG?sig=1"));
    // Comes from the last part of the path: the query is left off, then "%E5%9B%BE%201.JPG" is
    // decoded.
    QCOMPARE(response.images[0]->fileName, QStringLiteral("图 1.JPG"));
    QCOMPARE(response.images[0]->mimeType, QStringLiteral("image/jpeg"));
    QCOMPARE(response.images[1]->url, QStringLiteral("https://x.test/q/b.webp"));
    QCOMPARE(response.images[1]->fileName, QStringLiteral("b.webp"));
    QCOMPARE(response.images[1]->mimeType, QStringLiteral("image/webp"));
}

// extractImageUrls() lists the Markdown links first, then the bare addresses, and does not drop
// repeats. A Markdown link with a known extension is therefore listed twice, and one without is
// listed once.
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
    // The address breaks off before ".png" and no closing parenthesis follows it, so neither pass
    // finds anything and the text stays whole.
    QTest::addRow("no-break space ends an address")
        << QStringLiteral("![a](https://x.test/a\u00A0b.png)") << QStringList{}
        << QStringLiteral("![a](https://x.test/a\u00A0b.png)");
    QTest::addRow("byte-order mark ends an address")
        << (QStringLiteral("https://x.test/a") + QChar(0xFEFF) + QStringLiteral("b.png")) << QStringList{}
        << (QStringLiteral("https://x.test/a") + QChar(0xFEFF) + QStringLiteral("b.png"));
    // The first address is broken in two by U+2028. The second is complete before the separator
    // that follows it, and the separator is not taken along.
    QTest::addRow("line separator ends an address")
        << QStringLiteral("https://x.test/a\u2028b.png https://x.test/c.png\u2028")
        << QStringList{QStringLiteral("https://x.test/c.png")}
        << QStringLiteral("https://x.test/a\u2028b.png https://x.test/c.png\u2028");
    // Unicode case folding treats U+017F as an s, so a search that ignores case by Unicode rules
    // would accept this scheme. Only the ASCII letters may match.
    QTest::addRow("long s is no s") << QStringLiteral("httpſ://x.test/a.png") << QStringList{}
                                    << QStringLiteral("httpſ://x.test/a.png");
    QTest::addRow("dotted capital I is no i") << QStringLiteral("https://x.test/a.gİf") << QStringList{}
                                              << QStringLiteral("https://x.test/a.gİf");
    // PCRE refuses a text that is not valid UTF-16. The link must be found all the same, and the
    // lone surrogate must still be in the text afterwards.
    QTest::addRow("unpaired surrogate before an address")
        << (QString(QChar(0xD800)) + QStringLiteral(" ![a](https://x.test/s.png)"))
        << QStringList{QStringLiteral("https://x.test/s.png"), QStringLiteral("https://x.test/s.png")}
        << (QString(QChar(0xD800)) + u' ');
    QTest::addRow("unpaired surrogate inside an address")
        << (QStringLiteral("https://x.test/") + QChar(0xDC00) + QStringLiteral(".png"))
        << QStringList{QStringLiteral("https://x.test/") + QChar(0xDC00) + QStringLiteral(".png")}
        << (QStringLiteral("https://x.test/") + QChar(0xDC00) + QStringLiteral(".png"));
    // Each of these characters takes two UTF-16 units, so wrongly counted positions would cut the
    // address or leave a piece of the link behind.
    QTest::addRow("astral characters") << QStringLiteral("![😀](https://x.test/😀.gif)")
                                       << QStringList{QStringLiteral("https://x.test/😀.gif"),
                                                      QStringLiteral("https://x.test/😀.gif")}
                                       << QString();
    // A square bracket closes the text part of the link but means nothing inside the address,
    // which ends at the parenthesis.
    QTest::addRow("closing bracket inside an address")
        << QStringLiteral("![a](https://x.test/a]b)") << QStringList{QStringLiteral("https://x.test/a]b")}
        << QString();
    // The address has to stop at the first closing parenthesis; a longer match would swallow the
    // second link.
    QTest::addRow("two links side by side")
        << QStringLiteral("![a](http://x.test/1)![b](https://x.test/2)x")
        << QStringList{QStringLiteral("http://x.test/1"), QStringLiteral("https://x.test/2")} << QStringLiteral("x");
    QTest::addRow("jpeg before jpg") << QStringLiteral("http://x.test/a.jpeg?x=1 http://x.test/b.jpg")
                                     << QStringList{QStringLiteral("http://x.test/a.jpeg?x=1"),
                                                    QStringLiteral("http://x.test/b.jpg")}
                                     << QStringLiteral("http://x.test/a.jpeg?x=1 http://x.test/b.jpg");
    // At least one character has to stand between "://" and the extension, and the blank keeps the
    // first scheme from reaching the second address.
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
    // A fixed seed gives the same texts in each run, so a difference that was found once can be
    // found again.
    QRandomGenerator random(20240611);
    // Whole tokens, because single random characters would hardly ever spell out a scheme, a
    // bracket pair or an extension.
    const QStringList pieces = {QStringLiteral("http://"), QStringLiteral("https://"), QStringLiteral("HTTP://"),
                                QStringLiteral("![a]("), QStringLiteral(".png"), QStringLiteral(".JPG"),
                                QStringLiteral("?q"), QStringLiteral("]("), QStringLiteral(")"),
                                QStringLiteral("!["), QStringLiteral("](http://"), QStringLiteral("](https://")};
    int markdownHits = 0;
    int directHits = 0;
    // Long runs of plain letters with the odd piece and character that is
    // not ASCII, for the scans that skip over plain text in blocks.
    static const QString rare = QStringLiteral("猫\u0085\u2028\u3000\u00A0\uFEFF");
    // Even rounds make short, dense texts of 1 to 39 steps, odd rounds long, sparse ones of 20 to
    // 199; the upper bound of bounded() is excluded. A step may add a whole piece, so a text can
    // have more characters than steps.
    for (int round = 0; round < 6000; ++round) {
        QString text;
        const bool sparse = round % 2 == 1;
        const int length = sparse ? random.bounded(20, 200) : random.bounded(1, 40);
        for (int i = 0; i < length; ++i) {
            if (sparse) {
                // Out of 100: 0 to 5 adds a piece, 6 and 7 a rare character, 8 and 9 one from the
                // alphabet, and the other 90 a plain small letter.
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
        // Group 1 is the address inside the Markdown link. The bare pattern further down is the
        // address as a whole, hence group 0 there.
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

// Unlike the rule for file names, the whole address is searched for known extensions in a fixed
// order, so neither the last dot nor the end of the path decides.
void TestReplyInterpretation::mimeTypeFromUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("mimeType");
    // The path ends in ".webp", yet ".jpg" is looked for earlier and wins.
    QTest::addRow("jpg before webp") << QStringLiteral("https://x.test/a.jpg/b.webp") << QStringLiteral("image/jpeg");
    QTest::addRow("upper-case JPEG") << QStringLiteral("https://x.test/a.JPEG") << QStringLiteral("image/jpeg");
    QTest::addRow("webp before gif") << QStringLiteral("https://x.test/a.gif.webp") << QStringLiteral("image/webp");
    // The query is searched too, which helps with addresses that name the file only there.
    QTest::addRow("gif in the query") << QStringLiteral("https://x.test/a?f=.GIF") << QStringLiteral("image/gif");
    QTest::addRow("png") << QStringLiteral("https://x.test/a.png") << QStringLiteral("image/png");
    // The same table as a picked file's name.
    QTest::addRow("avif") << QStringLiteral("https://x.test/a.avif") << QStringLiteral("image/avif");
    QTest::addRow("heif is heic") << QStringLiteral("https://x.test/a.HEIF?x=1") << QStringLiteral("image/heic");
    QTest::addRow("nothing known") << QStringLiteral("https://x.test/a") << QStringLiteral("image/png");
    // The dot is part of what is searched for; "jpg" as a plain path segment falls back to
    // image/png.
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
    // The path is split before it is decoded, so "%2F" does not start a new segment and the name
    // itself contains a slash.
    QTest::addRow("encoded slash stays in the segment") << QStringLiteral("https://x.test/a%2Fb.png")
                                                        << QStringLiteral("a/b.png");
    QTest::addRow("no path") << QStringLiteral("https://x.test") << QString();
    QTest::addRow("root path") << QStringLiteral("https://x.test/") << QString();
    QTest::addRow("trailing slash") << QStringLiteral("https://x.test/a/") << QString();
    // The segment is blank only once decoded, so the check for an empty name has to come after
    // decoding.
    QTest::addRow("blank segment") << QStringLiteral("https://x.test/a/%20") << QString();
    // With no path at all, the name in the query is not used as a substitute.
    QTest::addRow("host only with query") << QStringLiteral("https://x.test?a=b.png") << QString();
    // The bracket of the host is not closed, so the address cannot be parsed. The caller still
    // gets a name and no exception.
    QTest::addRow("unparsable") << QStringLiteral("http://[::1/a.png") << QString();
}

void TestReplyInterpretation::fileNameFromUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, fileName);
    const QString name = resolveFileNameFromUrl(url, ImageGenerationOptions());
    // Default options give 1x1 in the name. Only the two ends are checked, as the middle is the
    // time; madeUpFileName() checks that.
    if (fileName.isEmpty())
        QVERIFY2(name.startsWith(QLatin1String("packy_1x1_")) && name.endsWith(QLatin1String(".png")), qPrintable(name));
    else
        QCOMPARE(name, fileName);
}

void TestReplyInterpretation::madeUpFileName()
{
    // The number in the name is the clock in milliseconds. One reading before the call and one
    // after it give the range it must lie in, however slow the machine is.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QString name = resolveFileNameFromUrl(QStringLiteral("https://x.test/"), ImageGenerationOptions(QStringLiteral("16:9")));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    // The ratio 16:9 is written 16x9, so the name has no colon in it.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^packy_16x9_(\\d+)\\.png$")).match(name);
    QVERIFY2(m.hasMatch(), qPrintable(name));
    const qint64 millis = m.captured(1).toLongLong();
    QVERIFY(millis >= before && millis <= after);
}

void TestReplyInterpretation::readImageUrlFromMapOrder()
{
    // Null and blank values are passed over, and imageUrl is taken before both output spellings.
    // The order in the text cannot matter, because QJsonObject keeps its keys sorted.
    QCOMPARE(readImageUrlFromMap(reply(R"j({"outputUrl":"e","output_url":"d","imageUrl":"c","image_url":" ","url":null})j")),
             std::optional<QString>(QStringLiteral("c")));
    // An object is not unpacked here but written out as compact JSON. Callers that expect an
    // object under image_url have to open it themselves.
    QCOMPARE(readImageUrlFromMap(reply(R"j({"image_url":{"url":"u"}})j")),
             std::optional<QString>(QStringLiteral(R"j({"url":"u"})j")));
    QCOMPARE(readImageUrlFromMap(reply(R"j({"url":7})j")), std::optional<QString>(QStringLiteral("7")));
    // No known key gives nullopt, which a caller can tell apart from an address.
    QCOMPARE(readImageUrlFromMap(reply(R"j({"href":"x"})j")), std::nullopt);
}

namespace {

struct Fixture
{
    // Serves twice: as the placeholder between percent signs in the JSON and as the label that
    // describe() prints.
    const char *name;
    QByteArray bytes;
};

const QList<Fixture> &fixtures()
{
    // Built on the first call and kept until the program ends, so the reference that is returned
    // stays valid.
    static const QList<Fixture> all{{"PNG", ImageFixtures::png()},
                                    {"JPEG", ImageFixtures::jpeg()},
                                    {"GIF", ImageFixtures::gif()},
                                    {"WEBP", ImageFixtures::webp()}};
    return all;
}

// The reply with every %NAME% replaced by the Base64 of that fixture.
QByteArray withFixtures(QByteArray json)
{
    // Works on its own copy, as json is passed by value. Every occurrence is replaced, so one row
    // can use the same picture twice.
    for (const Fixture &f : fixtures())
        json.replace("%" + QByteArray(f.name) + "%", f.bytes.toBase64());
    return json;
}

// An inline picture as "NAME mime name-pattern", an address as itself.
QString describe(const GeneratedImageAsset &image)
{
    // An address is compared as it is, with no name or type.
    if (!image.isInline())
        return image.url;
    QString name = QStringLiteral("?");
    for (const Fixture &f : fixtures()) {
        // Compares all bytes, so a label shows that the payload was decoded completely; "?" stands
        // for bytes that belong to no fixture.
        if (f.bytes == image.data)
            name = QString::fromLatin1(f.name);
    }
    QString fileName = image.fileName;
    // The time in the name differs from run to run. Its 13 digits of milliseconds are replaced by
    // a fixed mark, so that the rows can hold fixed text.
    fileName.replace(QRegularExpression(QStringLiteral("_\\d{13}\\.")), QStringLiteral("_<ms>."));
    return name + u' ' + image.mimeType + u' ' + fileName + u' ' + image.url;
}

} // namespace

// Rows whose text begins with "Exception: " must fail with exactly that text, and their images
// column is not looked at.
void TestReplyInterpretation::relayShapes_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("text"); // or the failure's text form
    QTest::addColumn<QStringList>("images");

    // The expected address ends at "base64,": an inline picture keeps its bytes in data, and url
    // holds the head alone.
    const QString png = QStringLiteral("PNG image/png packy_1x1_<ms>.png data:image/png;base64,");
    const QString jpeg = QStringLiteral("JPEG image/jpeg packy_1x1_<ms>.jpg data:image/jpeg;base64,");
    const QString gif = QStringLiteral("GIF image/gif packy_1x1_<ms>.gif data:image/gif;base64,");
    const QString webp = QStringLiteral("WEBP image/webp packy_1x1_<ms>.webp data:image/webp;base64,");

    // Taking the link out leaves the blanks from both of its sides, hence two between the words.
    QTest::addRow("markdown data image with prose")
        << QByteArray(R"j({"choices":[{"message":{"content":"Here: ![cat](data:image/png;base64,%PNG%) done"}}]})j")
        << QStringLiteral("Here:  done") << QStringList{png};
    QTest::addRow("bare data images in order")
        << QByteArray(R"j({"choices":[{"message":{"content":"data:image/gif;base64,%GIF% and data:image/webp;base64,%WEBP%"}}]})j")
        << QStringLiteral("and") << QStringList{gif, webp};
    // The bytes decide and not the label: type, file extension and the head of the address all say
    // JPEG although the reply said PNG.
    QTest::addRow("declared type lies")
        << QByteArray(R"j({"choices":[{"message":{"content":"![x](data:image/png;base64,%JPEG%)"}}]})j")
        << QStringLiteral("已完成图片生成，共 1 张。") << QStringList{jpeg};
    // What is not a picture stays readable, link syntax included, and the reply succeeds as plain
    // text.
    QTest::addRow("payload not an image stays in the text")
        << QByteArray(R"j({"choices":[{"message":{"content":"![x](data:image/png;base64,aGVsbG8=) ok"}}]})j")
        << QStringLiteral("![x](data:image/png;base64,aGVsbG8=) ok") << QStringList{};
    // An "=" in the middle is not valid Base64. The run must not be cut there and half of it used.
    QTest::addRow("payload that does not decode stays in the text")
        << QByteArray(R"j({"choices":[{"message":{"content":"data:image/png;base64,QUJD=QUJD"}}]})j")
        << QStringLiteral("data:image/png;base64,QUJD=QUJD") << QStringList{};
    // White space between the payload and the parenthesis does not spoil the link, and none of it
    // stays behind as text.
    QTest::addRow("line break before the closing parenthesis")
        << QByteArray(R"j({"choices":[{"message":{"content":"![x](data:image/png;base64,%PNG%
)"}}]})j")
        << QStringLiteral("已完成图片生成，共 1 张。") << QStringList{png};
    // Pictures with an address come first, even though the inline one stands earlier in the text.
    QTest::addRow("addresses before data images")
        << QByteArray(R"j({"choices":[{"message":{"content":"![a](data:image/png;base64,%PNG%) ![b](https://x.test/b.png)"}}]})j")
        << QStringLiteral("已完成图片生成，共 2 张。") << QStringList{"https://x.test/b.png", png};
    // From the first "https" to the parenthesis this is a single address. The data address in its
    // query must not be taken out as a second picture.
    QTest::addRow("data address inside an address is no data image")
        << QByteArray(R"j({"choices":[{"message":{"content":"![a](https://x.test/p?data:image/png;base64,%GIF%)"}}]})j")
        << QStringLiteral("已完成图片生成，共 1 张。")
        << QStringList{"https://x.test/p?data:image/png;base64," + QString::fromLatin1(ImageFixtures::gif().toBase64())};
    QTest::addRow("image part with a data address")
        << QByteArray(R"j({"choices":[{"message":{"content":[{"type":"text","text":"t"},)j"
                      R"j({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,%JPEG%"}}]}}]})j")
        << QStringLiteral("t") << QStringList{jpeg};
    // In a text the refused payload would remain as words. An image part has no words to fall back
    // on, so the whole reply fails.
    QTest::addRow("image part that is not an image")
        << QByteArray(R"j({"choices":[{"message":{"content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,aGk="}}]}}]})j")
        << QStringLiteral("Exception: 接口已返回成功，但没有解析到图片结果。") << QStringList{};
    // Inline pictures are repeats when their bytes are equal. The two heads differ in type and in
    // case, and "DATA:" in capitals is accepted.
    QTest::addRow("same bytes twice is one image")
        << QByteArray(R"j({"choices":[{"message":{"content":[{"type":"text","text":"![a](data:image/gif;base64,%GIF%)"},)j"
                      R"j({"type":"image_url","image_url":"DATA:image/png;base64,%GIF%"}]}}]})j")
        << QStringLiteral("已完成图片生成，共 1 张。") << QStringList{gif};
    // Six entries, four pictures: a plain string, an object under image_url, a string under
    // image_url, and a url. The number and the null address are skipped without spoiling the
    // others.
    QTest::addRow("message images every form")
        << QByteArray(R"j({"choices":[{"message":{"role":"assistant","content":"","images":[)j"
                      R"j("https://x.test/1.png",{"type":"image_url","image_url":{"url":"data:image/png;base64,%PNG%"}},)j"
                      R"j({"image_url":"data:image/gif;base64,%GIF%"},{"url":"https://x.test/4.png"},7,{"url":null}]}}]})j")
        << QStringLiteral("已完成图片生成，共 4 张。") << QStringList{"https://x.test/1.png", png, gif, "https://x.test/4.png"};
    QTest::addRow("message images with null content")
        << QByteArray(R"j({"choices":[{"message":{"content":null,"images":[{"image_url":{"url":"data:image/webp;base64,%WEBP%"}}]}}]})j")
        << QStringLiteral("已完成图片生成，共 1 张。") << QStringList{webp};
    // The search ends at the first place that yields something. Content gave a picture, so the
    // images list beside it is not read.
    QTest::addRow("only the first finding is taken")
        << QByteArray(R"j({"choices":[{"message":{"content":"![a](https://x.test/a.png)",)j"
                      R"j("images":[{"image_url":{"url":"data:image/png;base64,%PNG%"}}]}}]})j")
        << QStringLiteral("已完成图片生成，共 1 张。") << QStringList{"https://x.test/a.png"};
    QTest::addRow("b64_json")
        << QByteArray(R"j({"created":1,"data":[{"b64_json":"%PNG%","revised_prompt":"a cat"},{"b64_json":"%JPEG%"}]})j")
        << QStringLiteral("已完成图片生成，共 2 张。") << QStringList{png, jpeg};
    QTest::addRow("b64_json that is not an image")
        << QByteArray(R"j({"data":[{"b64_json":"aGVsbG8="}]})j")
        << QStringLiteral("Exception: 接口已返回成功，但没有解析到图片结果。") << QStringList{};
    // One entry gives one picture; when both forms are present, the address is used and the Base64
    // is left alone.
    QTest::addRow("url beats b64_json")
        << QByteArray(R"j({"data":[{"url":"https://x.test/u.png","b64_json":"%PNG%"}]})j")
        << QStringLiteral("已完成图片生成，共 1 张。") << QStringList{"https://x.test/u.png"};
    // The picture comes from the call's result and the words from the message item, while an item
    // with neither, such as the reasoning one, is passed over.
    QTest::addRow("responses image generation call")
        << QByteArray(R"j({"id":"r","output":[{"type":"reasoning","summary":[]},)j"
                      R"j({"type":"image_generation_call","status":"completed","result":"%WEBP%"},)j"
                      R"j({"type":"message","content":[{"type":"output_text","text":"Here you go"}]}]})j")
        << QStringLiteral("Here you go") << QStringList{webp};
    QTest::addRow("responses message parts")
        << QByteArray(R"j({"output":[{"type":"message","role":"assistant","content":[{"type":"output_text","text":"A"},)j"
                      R"j({"type":"output_image","image_url":"data:image/jpeg;base64,%JPEG%"}]}]})j")
        << QStringLiteral("A") << QStringList{jpeg};
    // The output list is a known place that is merely empty, so the message says that no picture
    // was found. The last row has no known place and gets a different message.
    QTest::addRow("responses with nothing found")
        << QByteArray(R"j({"output":[]})j")
        << QStringLiteral("Exception: 接口已返回成功，但没有解析到图片结果。") << QStringList{};
    // Both spellings are read, and pictures are gathered from more than one candidate. The first
    // is labelled PNG but holds JPEG bytes, and again the bytes win.
    QTest::addRow("gemini inline data, both spellings")
        << QByteArray(R"j({"candidates":[{"content":{"role":"model","parts":[{"text":"A fox"},)j"
                      R"j({"inlineData":{"mimeType":"image/png","data":"%JPEG%"}}]}},)j"
                      R"j({"content":{"parts":[{"inline_data":{"mime_type":"image/gif","data":"%GIF%"}}]}}]})j")
        << QStringLiteral("A fox") << QStringList{jpeg, gif};
    QTest::addRow("gemini text only")
        << QByteArray(R"j({"candidates":[{"content":{"parts":[{"text":"no picture today"}]}}]})j")
        << QStringLiteral("no picture today") << QStringList{};
    QTest::addRow("no place at all")
        << QByteArray(R"j({"id":"x","object":"chat.completion"})j")
        << QStringLiteral("Exception: 无法解析 PackyAPI 响应。") << QStringList{};
}

// Runs the whole reading, including the choice of the place to read, where replyShapes() calls the
// two steps one by one.
void TestReplyInterpretation::relayShapes()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, text);
    QFETCH(QStringList, images);

    const QJsonObject decoded = reply(withFixtures(json));
    if (text.startsWith(QLatin1String("Exception: "))) {
        try {
            interpretReply(decoded, false, ImageGenerationOptions());
            QFAIL("no failure");
        } catch (const Exception &e) {
            QCOMPARE(e.text(), text);
        }
        return;
    }
    const ChatResponse response = interpretReply(decoded, false, ImageGenerationOptions());
    QCOMPARE(response.text, text);
    QStringList described;
    for (const GeneratedImagePtr &image : response.images)
        described.append(describe(*image));
    QCOMPARE(described, images);
}

void TestReplyInterpretation::largeDataImage()
{
    // A 6 MiB picture inline in a Markdown reply: taken whole, out of the text.
    QByteArray bytes(6 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(7);
    // fillRange() counts in 32-bit words, so 6,291,456 bytes are 1,572,864 words.
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    // Written after the random fill, which would otherwise overwrite it. The first eight bytes are
    // what makes this a PNG; the rest need not be a valid picture.
    bytes.replace(0, 8, QByteArray("\x89PNG\r\n\x1a\n", 8));
    const QByteArray json = "{\"choices\":[{\"message\":{\"content\":\"Big one ![big](data:image/png;base64,"
        + bytes.toBase64() + ")\"}}]}";
    const ChatResponse response = interpretReply(reply(json), true, ImageGenerationOptions(QStringLiteral("16:9")));
    QCOMPARE(response.text, QStringLiteral("Big one"));
    QCOMPARE(response.images.size(), 1);
    QVERIFY(response.images.first()->data == bytes);
    QCOMPARE(response.images.first()->mimeType, QStringLiteral("image/png"));
    QVERIFY(response.images.first()->fileName.startsWith(QLatin1String("packy_16x9_")));
    // The address is put together again from the head and the bytes, and must equal the one that
    // was sent.
    QCOMPARE(response.images.first()->fullUrl(), "data:image/png;base64," + QString::fromLatin1(bytes.toBase64()));
}

void TestReplyInterpretation::liftedPicturesReadAlike_data()
{
    // Bodies whose large Base64 runs are taken out before parsing; the
    // reading must come out exactly as without that step.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("images");

    // 60 KiB are 61,440 bytes, which become 81,920 Base64 characters without any "=" at the end,
    // as the size divides by three.
    QByteArray big(60 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(3);
    generator.fillRange(reinterpret_cast<quint32 *>(big.data()), big.size() / 4);
    // The three bodies differ in their first bytes only, so nothing but the signature can decide
    // whether a run is a picture.
    QByteArray png = big;
    png.replace(0, 8, QByteArray("\x89PNG\r\n\x1a\n", 8));
    QByteArray gif = big;
    gif.replace(0, 6, "GIF89a");
    const QByteArray png64 = png.toBase64();
    const QByteArray gif64 = gif.toBase64();
    const QByteArray noise64 = big.toBase64();
    // JSON allows "/" to be written as "\/". The run then holds backslashes that are not Base64,
    // and they have to go before it is decoded.
    QByteArray escaped = png64;
    escaped.replace("/", "\\/");

    // Takes a finished JSON value with its own quotes, so that a row can pass a list of parts as
    // well as a string.
    const auto chat = [](const QByteArray &content) {
        return "{\"choices\":[{\"message\":{\"content\":" + content + "}}]}";
    };
    QTest::addRow("markdown") << chat("\"Look ![a](data:image/png;base64," + png64 + ") there\"") << 1;
    QTest::addRow("escaped slashes") << chat("\"![a](data:image\\/png;base64," + escaped + ")\"") << 1;
    QTest::addRow("bare at the end") << chat("\"data:image/gif;base64," + gif64 + "\"") << 1;
    // The run is long enough to look like a picture but has no known signature, so it has to be
    // put back into the text unchanged.
    QTest::addRow("not an image stays text") << chat("\"data:image/png;base64," + noise64 + "\"") << 0;
    // The letter before "data:" makes it part of a longer word, so this is text even though the
    // payload is a real PNG.
    QTest::addRow("glued stays text") << chat("\"xdata:image/png;base64," + png64 + "\"") << 0;
    // PNG bytes, but no data address in front of them: in a text that is not enough to make a
    // picture.
    QTest::addRow("bare run alone stays text") << chat("\"" + png64 + "\"") << 0;
    // The run is split after 80,000 characters, which leaves 1,920 behind the line break. Both
    // pieces belong to one picture.
    QTest::addRow("wrapped payload") << chat("\"![a](data:image/png;base64," + png64.left(80000) + "\\n"
                                             + png64.mid(80000) + ")\"") << 1;
    // The two runs are taken out separately and must still be recognised as the same bytes.
    QTest::addRow("same picture twice") << chat("[{\"type\":\"text\",\"text\":\"data:image/png;base64," + png64
                                                + "\"},{\"type\":\"image_url\",\"image_url\":{\"url\":\"data:image/png;base64,"
                                                + png64 + "\"}}]") << 1;
    QTest::addRow("b64_json") << "{\"data\":[{\"b64_json\":\"" + gif64 + "\"},{\"b64_json\":\"" + png64 + "\"}]}" << 2;
    // The inline data states no type, so the signature has to supply it. The long text beside it
    // is not a picture and stays text.
    QTest::addRow("gemini") << "{\"candidates\":[{\"content\":{\"parts\":[{\"inlineData\":{\"data\":\"" + png64
                               + "\"}},{\"text\":\"" + noise64 + "\"}]}}]}" << 1;
    // The reply writes a control character, "0:0" and the control character again where a payload
    // belongs. That must be read as ordinary text and not as a reference to a run that was taken
    // out, so the GIF is the only picture.
    QTest::addRow("reference forged by the reply")
        << chat("\"data:image/png;base64,\\u00010:0\\u0001 and ![a](data:image/gif;base64," + gif64 + ")\"") << 1;
}

void TestReplyInterpretation::liftedPicturesReadAlike()
{
    QFETCH(QByteArray, body);
    QFETCH(int, images);

    // Text first, then one line per picture. A hash stands for the bytes to keep a failure
    // readable; it can be compared because all readings happen in the same process.
    const auto describeAll = [](const ChatResponse &response) {
        QStringList parts{response.text};
        for (const GeneratedImagePtr &image : response.images)
            parts.append(image->mimeType + u' ' + QString::number(qHash(image->data)) + u' ' + image->url);
        return parts;
    };
    QStringList plain;
    try {
        // The yardstick: the whole body is decoded first, then interpreted, with nothing taken out
        // beforehand.
        plain = describeAll(interpretReply(ChatRequest::decodeJsonFromResponse(body), false, ImageGenerationOptions()));
    } catch (const Exception &e) {
        // A failure becomes a list with one entry, so a reading that fails must fail in the same
        // way in the others.
        plain = QStringList{e.text()};
    }
    QStringList lifted;
    try {
        lifted = describeAll(readReply(body, false, ImageGenerationOptions()));
    } catch (const Exception &e) {
        lifted = QStringList{e.text()};
    }
    QCOMPARE(lifted, plain);
    // Guards against readings that agree but are all wrong. The first entry is the text, so the
    // rest are the pictures.
    QCOMPARE(plain.size() - 1, images);
    // The same over turns of the event loop, however small the pieces: a
    // piece may end inside a run, its "\\/" or its "=" fill.
    for (const qsizetype piece : {qsizetype(1), qsizetype(4093), qsizetype(64 * 1024)}) {
        // A piece of 1 puts a boundary at every position. 4093 is odd, so the cuts fall at
        // changing places within the groups of four Base64 characters. 64 KiB is still shorter
        // than a run of 81,920, so a run spans at least two pieces.
        QStringList inTurns;
        try {
            inTurns = describeAll(awaitTask(readReplyInTurns(body, false, ImageGenerationOptions(), piece)));
        } catch (const Exception &e) {
            inTurns = QStringList{e.text()};
        }
        QCOMPARE(inTurns, plain);
    }
}

void TestReplyInterpretation::picturesPerReplyAreLimited_data()
{
    // A reply may name thousands of pictures (10,000 links froze the app
    // with 8 GB): the first 64 distinct ones are kept, the rest counted.
    QTest::addColumn<int>("links");
    QTest::addColumn<int>("repeats");     // each link written this many times
    QTest::addColumn<int>("dataImages");  // small inline pictures after the links
    QTest::addColumn<bool>("withProse");
    QTest::addColumn<int>("kept");
    QTest::addColumn<QString>("text");
    QTest::addRow("exactly the limit") << 64 << 1 << 0 << true << 64 << QStringLiteral("看图");
    QTest::addRow("repeats count once") << 64 << 3 << 0 << true << 64 << QStringLiteral("看图");
    // 65 distinct links: 64 are kept, and the note counts the one that is left.
    QTest::addRow("one more") << 65 << 1 << 0 << true << 64 << QStringLiteral("看图\n\n另有 1 张图片未显示");
    // 20,000 links name 10,000 different pictures, and 10,000 less 64 is 9,936. A picture beyond
    // the limit must therefore still be recognised when it comes again, or the note would count it
    // twice.
    QTest::addRow("ten thousand, repeated") << 10000 << 2 << 0 << true << 64
                                            << QStringLiteral("看图\n\n另有 9936 张图片未显示");
    // Links and inline pictures share one limit: 60 and 10 make 70, of which 6 are not shown.
    QTest::addRow("inline pictures beyond the limit") << 60 << 1 << 10 << true << 64
                                                      << QStringLiteral("看图\n\n另有 6 张图片未显示");
    // Without any words the summary is used. It gives the number kept, 64, and the note adds the
    // other 36.
    QTest::addRow("summary text") << 100 << 1 << 0 << false << 64
                                  << QStringLiteral("已完成图片生成，共 64 张。\n\n另有 36 张图片未显示");
}

void TestReplyInterpretation::picturesPerReplyAreLimited()
{
    QFETCH(int, links);
    QFETCH(int, repeats);
    QFETCH(int, dataImages);
    QFETCH(bool, withProse);
    QFETCH(int, kept);
    QFETCH(QString, text);
    QString content = withProse ? QStringLiteral("看图") : QString();
    // The whole series is written out and then repeated, so a repeat comes long after its first
    // mention and not right beside it.
    for (int r = 0; r < repeats; ++r) {
        for (int i = 0; i < links; ++i)
            content += QStringLiteral(" ![p](https://img.example/%1.png)").arg(i);
    }
    for (int i = 0; i < dataImages; ++i) {
        QByteArray png("\x89PNG\r\n\x1a\n", 8);
        // Sixteen equal letters after the signature, a different letter for each picture; with
        // equal bytes they would count as one.
        png += QByteArray(16, char('a' + i));
        content += QStringLiteral(" ![d](data:image/png;base64,%1)").arg(QString::fromLatin1(png.toBase64()));
    }
    // Built as objects rather than as JSON text, so the content needs no escaping.
    const QJsonObject decoded{{"choices", QJsonArray{QJsonObject{{"message", QJsonObject{{"content", content}}}}}}};
    const ChatResponse response = interpretReply(decoded, false, ImageGenerationOptions());
    QCOMPARE(response.images.size(), kept);
    QCOMPARE(response.text, text);
    QCOMPARE(response.images.first()->url, QStringLiteral("https://img.example/0.png"));
    // The last link that was kept: number 59 when 60 links are followed by inline pictures, number
    // 63 when there are more links than places. With the check above it shows that the earliest
    // links are the ones kept, in their order.
    QCOMPARE(response.images.at(std::min(links, kept) - 1)->url,
             QStringLiteral("https://img.example/%1.png").arg(std::min(links, kept) - 1));
}

QTEST_GUILESS_MAIN(TestReplyInterpretation)
#include "tst_reply_interpretation.moc"
