// Hostile inputs to every reader of outside bytes: each ends in an answer
// (a result or the program's own failure in words), within a time limit and
// without memory growing out of proportion to the input. Every case runs in
// a child process, so a crash or a hang fails the case instead of the run.

#include "bounded_run.h"

#include "chat_request.h"
#include "env_config.h"
#include "errors.h"
#include "reply_interpretation.h"
#include "manifest_check.h"
#include "update_service.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

// Each table row pairs a closure with a fragment its answer must contain and a bound on memory
// growth. The read helpers put a body through the program's own parsing and reduce either the
// result or the text of a caught Error to one string. answers() hands the closure to BoundedRun
// and checks first that an answer came, then its wording, then the peak growth. Closures build
// their large inputs when they run, not while the table is filled.
constexpr qsizetype kMiB = 1024 * 1024;
constexpr int kLimitMs = 120'000; // sanitizers and a shared machine: generous, still not a hang

// contentJson goes in verbatim as a JSON value, so a caller who wants a string supplies the
// quotes, and an array can be put there just as well.
QByteArray chatReply(const QByteArray &contentJson)
{
    return R"({"choices":[{"index":0,"message":{"role":"assistant","content":)" + contentJson + "}}]}";
}

// A depth of 2 with brackets and an inner 1 gives [[1]]; with no inner it gives [[]].
QByteArray nested(qsizetype depth, char open, char close, const QByteArray &inner = {})
{
    return QByteArray(depth, open) + inner + QByteArray(depth, close);
}

// The reply read as the generation reads it: the response or the failure
// the user is shown.
QString readReply(const QByteArray &body)
{
    try {
        const QJsonObject decoded = ChatRequest::decodeJsonFromResponse(body);
        const std::optional<QJsonValue> content = ReplyInterpretation::extractResponseContent(decoded);
        if (!content)
            return QStringLiteral("no content");
        const ChatResponse response = ReplyInterpretation::parseResponseContent(*content, false, ImageGenerationOptions());
        return QStringLiteral("text %1, images %2").arg(response.text.size()).arg(response.images.size());
    } catch (const Error &e) {
        // Only Error counts as an answer; an exception of another type leaves this function.
        return e.text();
    }
}

QString readManifest(const QByteArray &body)
{
    try {
        const VersionInfo info = ManifestCheck::readManifest(body, "application/json");
        return QStringLiteral("version of %1 characters, newer: %2")
            .arg(info.version.size())
            .arg(UpdateService::isUpdateAvailable(info.version));
    } catch (const Error &e) {
        return e.text();
    }
}

QString readEnv(const QByteArray &contents)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral(".env")));
    // A short write must not pass for a test of the whole input: this answer matches none of the
    // expected fragments, so the row fails.
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return QStringLiteral("could not write the file");
    // Closing flushes what QFile still buffers, so load() reads the complete contents.
    file.close();
    // The working directory, the executable folder and the environment belong to the whole
    // process. They can be changed without being restored because the closure runs in a child.
    QDir::setCurrent(dir.path());
    EnvConfig::setExecutableDirForTesting(dir.path());
    // An inherited key could otherwise be reported in place of the one in the file.
    qunsetenv("OPENAI_API_KEY");
    EnvConfig::load();
    const std::optional<QString> key = EnvConfig::get(QStringLiteral("OPENAI_API_KEY"));
    return key ? QStringLiteral("key of %1 characters").arg(key->size()) : QStringLiteral("no key");
}

QByteArray manyLinks(int count)
{
    QByteArray text;
    // The longest link here takes 34 bytes (22 before the number, 6 digits, 6 after), so 40 each
    // avoids reallocation. The cast makes the multiplication run in qsizetype rather than int.
    text.reserve(qsizetype(count) * 40);
    for (int i = 0; i < count; ++i)
        text += "![p](https://img.test/" + QByteArray::number(i) + ".png) ";
    return '"' + text + '"';
}

// The second component is 100,000 nines, far beyond any built-in integer type.
QByteArray hundredThousandDigits()
{
    return "1." + QByteArray(100'000, '9');
}

} // namespace

class TestHostileInputs : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
};

using Work = std::function<QString()>;
// QTest keeps column values by meta type, so the alias has to be declared to Qt before addColumn
// and QFETCH can use it.
Q_DECLARE_METATYPE(Work)

void TestHostileInputs::answers_data()
{
    QTest::addColumn<Work>("work");
    QTest::addColumn<QString>("expected"); // a piece of the answer
    QTest::addColumn<int>("memoryMiB");   // bound on the peak growth

    const qsizetype deep = 200'000;
    QTest::newRow("reply nested 200,000 deep in arrays")
        << Work([=] { return readReply(nested(deep, '[', ']')); }) << QStringLiteral("too deeply nested") << 64;
    QTest::newRow("reply nested 200,000 deep inside the content")
        << Work([=] { return readReply(chatReply(nested(deep, '[', ']'))); }) << QStringLiteral("too deeply nested") << 64;
    QTest::newRow("reply nested 200,000 deep in objects")
        << Work([=] {
               // A depth of 2 would give {"a":{"a":1}}. Every level needs its own key, which
               // nested() cannot repeat.
               QByteArray body;
               for (qsizetype i = 0; i < deep; ++i)
                   body += R"({"a":)";
               return readReply(body + "1" + QByteArray(deep, '}'));
           })
        << QStringLiteral("too deeply nested") << 64;
    QTest::newRow("manifest nested 200,000 deep")
        << Work([=] { return readManifest(R"({"version":)" + nested(deep, '[', ']') + "}"); })
        << QStringLiteral("too deeply nested") << 64;

    QTest::newRow("reply with a 48 MiB text")
        << Work([] { return readReply(chatReply('"' + QByteArray(48 * kMiB, 'a') + '"')); })
        << QStringLiteral("text %1, images 0").arg(48 * kMiB) << 1024;
    QTest::newRow("reply with 48 MiB of unclosed links")
        << Work([] {
               QByteArray text;
               // Each piece is 20 bytes with no closing bracket, which makes about 2.5 million
               // openings. A parser that searched to the end from each one would take quadratic
               // time and hit the limit.
               while (text.size() < 48 * kMiB)
                   text += "![a](https://x.test/";
               return readReply(chatReply('"' + text + '"'));
           })
        << QStringLiteral("images 0") << 1024;
    QTest::newRow("manifest with a 48 MiB version")
        << Work([] { return readManifest(R"({"version":")" + QByteArray(48 * kMiB, '7') + R"("})"); })
        << QStringLiteral("newer: 0") << 1024;

    QTest::newRow("lone surrogate escapes around a link")
        << Work([] { return readReply(chatReply(R"("\ud800![a](https://x.test/\udfffa.png)\udc00 https://y.test/b.gif\ud800")")); })
        << QStringLiteral("images 2") << 64;
    QTest::newRow("lone surrogate as the manifest version")
        << Work([] { return readManifest(R"({"version":"\ud800.1"})"); }) << QStringLiteral("newer: 0") << 64;

    // The explicit length of 15 carries the body past its NUL, where a plain C string would end.
    QTest::newRow("NUL bytes in a reply body")
        << Work([] { return readReply(QByteArray("{\"choices\":\0[]}", 15)); }) << QStringLiteral("JSON parse error")
        << 64;
    QTest::newRow("NUL escapes in a reply text")
        << Work([] { return readReply(chatReply(R"("a\u0000b https://x.test/\u0000.png")")); })
        << QStringLiteral("images 1") << 64;
    // The 8 characters are sk-, two NULs and abc, so the value must not be cut at the first NUL.
    QTest::newRow("NUL bytes in .env")
        << Work([] { return readEnv(QByteArray("OPENAI_API_KEY=sk-\0\0abc\n\0=\n", 27)); })
        << QStringLiteral("key of 8 characters") << 64;

    // All the links differ, so the 64 comes from a cap on images, not from dropping duplicates.
    QTest::newRow("200,000 links in one reply")
        << Work([] { return readReply(chatReply(manyLinks(200'000))); }) << QStringLiteral("images 64") << 1024;

    QTest::newRow("32 MiB line in .env")
        << Work([] { return readEnv("A=1\nOPENAI_API_KEY=" + QByteArray(32 * kMiB, 'k') + "\nB=2\n"); })
        << QStringLiteral("key of %1 characters").arg(32 * kMiB) << 768;
    // The long line yields no key, and the short line after it must still be read.
    QTest::newRow("32 MiB line without '=' in .env")
        << Work([] { return readEnv(QByteArray(32 * kMiB, '#') + "\nOPENAI_API_KEY=x\n"); })
        << QStringLiteral("key of 1 characters") << 768;

    QTest::newRow("100,000-digit version in the manifest")
        << Work([] { return readManifest(R"({"version":")" + hundredThousandDigits() + R"("})"); })
        << QStringLiteral("newer: 0") << 64;
    QTest::newRow("100,000-digit version refused in a short message")
        << Work([] {
               try {
                   UpdateService::parseVersion(QString::fromLatin1(hundredThousandDigits()));
                   return QStringLiteral("accepted");
               } catch (const Error &e) {
                   // A message that quoted the whole version would be replaced by its length,
                   // which lacks the expected fragment and fails the row.
                   return e.text().size() < 120 ? e.text() : QStringLiteral("message of %1 characters").arg(e.text().size());
               }
           })
        << QStringLiteral("out of range \"9999") << 64;
    // Leading zeros add no value: this reads as version 9, newer than the running build, and must
    // not be refused for its length.
    QTest::newRow("100,000 zeros before a version number")
        << Work([] {
               return QString::number(UpdateService::isUpdateAvailable(QString::fromLatin1(QByteArray(100'000, '0') + "9")));
           })
        << QStringLiteral("1") << 64;
    QTest::newRow("100,000 version components")
        << Work([] {
               QByteArray version = "1";
               for (int i = 0; i < 100'000; ++i)
                   version += ".0";
               return QString::number(UpdateService::isUpdateAvailable(QString::fromLatin1(version)));
           })
        << QStringLiteral("0") << 64;
}

void TestHostileInputs::answers()
{
    QFETCH(Work, work);
    QFETCH(QString, expected);
    QFETCH(int, memoryMiB);

    const BoundedRun::Outcome outcome = BoundedRun::run(work, kLimitMs);
    QVERIFY2(outcome.answered, qPrintable(outcome.failure));
    QVERIFY2(outcome.answer.contains(expected), qPrintable(outcome.answer));
    // Logged before the memory check, so the figure is there even when the bound fails. The cut
    // keeps a long answer out of the log.
    qInfo("answer: %s; peak growth %lld KiB", qPrintable(outcome.answer.left(120)), outcome.peakGrowthKiB);
    // The bound is in MiB and the measurement in KiB: 64 allows anything below 65,536 KiB.
    QVERIFY2(outcome.peakGrowthKiB < qint64(memoryMiB) * 1024,
             qPrintable(QStringLiteral("peak growth %1 KiB").arg(outcome.peakGrowthKiB)));
}

QTEST_GUILESS_MAIN(TestHostileInputs)
#include "tst_hostile_inputs.moc"
