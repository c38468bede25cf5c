/*
 * Checks how version texts are parsed and compared, and how the fields of an update manifest are
 * read from JSON. Most checks are table driven: a slot ending in _data fills named rows, and Qt
 * Test then runs the slot of the same name once per row, where QFETCH or QTEST picks the values up
 * by column name. The rows of isUpdateAvailable go through the whole path from text to answer,
 * while parseVersion and compareVersions are also tested alone. The manifest tests turn JSON bytes
 * into an object and hand it to VersionInfo::fromJson.
 */
#include "test_helpers.h"
#include "update_service.h"
#include "version_info.h"

#include <QJsonDocument>
#include <QTest>

class TestVersions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isUpdateAvailable_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("newer");
        QTest::addColumn<bool>("parseFailure");
        QTest::addRow("same") << "1.2.2" << false << false;
        QTest::addRow("patch newer") << "1.2.3" << true << false;
        QTest::addRow("older") << "1.2.1" << false << false;
        // 1.0.0 is also the version that fromJson fills in for an empty object, so a manifest
        // without a version offers no update here.
        QTest::addRow("default of an empty manifest") << "1.0.0" << false << false;
        QTest::addRow("leading letter") << "v1.3.0" << true << false;
        QTest::addRow("suffix word") << "1.2.2-beta" << false << false;
        // The digits after the suffix's dot become a component of their own: 1.3.0-beta.2 is
        // parsed as 1, 3, 0, 2.
        QTest::addRow("suffix with dot") << "1.3.0-beta.2" << true << false;
        QTest::addRow("extra component") << "1.2.2.1" << true << false;
        QTest::addRow("extra zero") << "1.2.2.0" << false << false;
        QTest::addRow("single number") << "2" << true << false;
        // As text, 10 would sort before 2; as numbers, 10 is greater.
        QTest::addRow("numeric not text order") << "1.2.10" << true << false;
        QTest::addRow("minor newer") << "1.10.0" << true << false;
        // This is the greatest value a qint64 holds. The row "beyond 64 bits" adds one to it and
        // must fail rather than wrap to a negative number.
        QTest::addRow("largest 64-bit") << "1.2.9223372036854775807" << true << false;
        QTest::addRow("two dots") << "1..3" << false << true;
        QTest::addRow("empty") << "" << false << true;
        QTest::addRow("letters only") << "abc" << false << true;
        QTest::addRow("trailing dot") << "1.3." << false << true;
        QTest::addRow("beyond 64 bits") << "1.2.9223372036854775808" << false << true;
        QTest::addRow("far beyond 64 bits") << "99999999999999999999999.0" << false << true;
        // U+0663 is a decimal digit to Unicode, and QChar::isDigit accepts it, so the parser has
        // to test for 0 to 9 itself.
        QTest::addRow("non-ASCII digits are not digits") << QStringLiteral("1.\u0663.0") << false << true;
    }
    void isUpdateAvailable()
    {
        QFETCH(QString, version);
        QFETCH(bool, newer);
        QFETCH(bool, parseFailure);
        // The capture must exist before the call, or the line written during the call would be
        // missed.
        StreamCapture err;
        QCOMPARE(UpdateService::isUpdateAvailable(version), newer);
        const QStringList lines = err.lines();
        // A text that cannot be parsed answers false and leaves exactly one line with this prefix.
        // A readable version must leave no output, so false from a failure can be told from false
        // for an old version.
        if (parseFailure) {
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().startsWith(QStringLiteral("版本比较错误: ")), qPrintable(lines.first()));
        } else {
            QVERIFY2(lines.isEmpty(), qPrintable(lines.join(u'\n')));
        }
    }

    // Unlike isUpdateAvailable, which turns a bad text into false and a message, parseVersion lets
    // PlatformError reach its caller. Leading zeros do not change a number: 007 is 7.
    void parseVersion()
    {
        QCOMPARE(UpdateService::parseVersion(QStringLiteral("v1.3.0-beta.2")), (QList<qint64>{1, 3, 0, 2}));
        QCOMPARE(UpdateService::parseVersion(QStringLiteral("007.1")), (QList<qint64>{7, 1}));
        QVERIFY_THROWS_EXCEPTION(PlatformError, UpdateService::parseVersion(QStringLiteral("1..2")));
    }

    void compareVersions_data()
    {
        QTest::addColumn<QList<qint64>>("a");
        QTest::addColumn<QList<qint64>>("b");
        QTest::addColumn<int>("result");
        QTest::addRow("equal") << QList<qint64>{1, 2, 2} << QList<qint64>{1, 2, 2} << 0;
        QTest::addRow("missing counts as zero") << QList<qint64>{1, 2, 2, 0} << QList<qint64>{1, 2, 2} << 0;
        QTest::addRow("longer newer") << QList<qint64>{1, 2, 2, 1} << QList<qint64>{1, 2, 2} << 1;
        QTest::addRow("shorter older") << QList<qint64>{1, 2} << QList<qint64>{1, 2, 1} << -1;
        QTest::addRow("first position decides") << QList<qint64>{2, 0} << QList<qint64>{1, 9, 9} << 1;
        // Both numbers round to the same double, so this row fails if the comparison ever goes
        // through floating point.
        QTest::addRow("large numbers") << QList<qint64>{std::numeric_limits<qint64>::max()}
                                       << QList<qint64>{std::numeric_limits<qint64>::max() - 1} << 1;
    }
    void compareVersions()
    {
        QFETCH(QList<qint64>, a);
        QFETCH(QList<qint64>, b);
        QFETCH(int, result);
        QCOMPARE(UpdateService::compareVersions(a, b), result);
        // Swapping the arguments must flip the sign, which covers the opposite case of each row
        // without listing it. QCOMPARE also pins the result to exactly -1, 0 or 1.
        QCOMPARE(UpdateService::compareVersions(b, a), -result);
    }

    void fromJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("downloadUrl");
        QTest::addColumn<QString>("releaseNotes");
        QTest::addColumn<bool>("isForced");
        QTest::addColumn<QString>("sha256");
        // The QByteArray wrapper is needed because a bare literal would be stored as a QString and
        // not match the column's type.
        QTest::addRow("empty object") << QByteArray("{}") << true << "1.0.0" << "" << "New version available" << false << "";
        QTest::addRow("only version") << QByteArray("{\"version\":\"1.2.3\"}") << true << "1.2.3" << ""
                                      << "New version available" << false << "";
        QTest::addRow("nulls take defaults")
            << QByteArray("{\"version\":null,\"downloadUrl\":null,\"releaseNotes\":null,\"isForced\":null,\"sha256\":null}")
            << true << "1.0.0" << "" << "New version available" << false << "";
        // Spaces in version and downloadUrl survive, an empty releaseNotes is not replaced by the
        // default, sha256 is lowered to small letters, and the unknown key is ignored.
        QTest::addRow("all keys, kept as they stand")
            << QByteArray("{\"version\":\" 2.0 \",\"downloadUrl\":\" https://x/a.zip \",\"releaseNotes\":\"\",\"isForced\":true,\"sha256\":\"ABCDEF\",\"other\":5}")
            << true << " 2.0 " << " https://x/a.zip " << "" << true << "abcdef";
        // A value of the wrong type is refused, while null counts as missing. The columns after
        // false are fillers that keep the row complete; fromJson() returns before reading them.
        QTest::addRow("version as number") << QByteArray("{\"version\":1.3}") << false << "" << "" << "" << false << "";
        QTest::addRow("isForced as string") << QByteArray("{\"isForced\":\"true\"}") << false << "" << "" << "" << false << "";
        QTest::addRow("downloadUrl as object") << QByteArray("{\"downloadUrl\":{}}") << false << "" << "" << "" << false << "";
        QTest::addRow("sha256 as number") << QByteArray("{\"sha256\":12}") << false << "" << "" << "" << false << "";
    }
    void fromJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        // Malformed JSON would yield an empty object here, and so the defaults instead of an
        // error. A typing mistake in a row therefore shows up as unexpected default values.
        const QJsonObject object = QJsonDocument::fromJson(json).object();
        if (!valid) {
            QVERIFY_THROWS_EXCEPTION(PlatformError, VersionInfo::fromJson(object));
            return;
        }
        const VersionInfo info = VersionInfo::fromJson(object);
        QTEST(info.version, "version");
        QTEST(info.downloadUrl, "downloadUrl");
        QTEST(info.releaseNotes, "releaseNotes");
        QTEST(info.isForced, "isForced");
        QTEST(info.sha256, "sha256");
    }

    // A signature that is not a text leaves the package unsigned, never the
    // manifest unusable.
    void signatureFromJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("signature");
        QTest::addRow("text, trimmed") << QByteArray("{\"version\":\"1.3.0\",\"signature\":\" c2ln \"}") << "c2ln";
        QTest::addRow("missing") << QByteArray("{\"version\":\"1.3.0\"}") << "";
        QTest::addRow("null") << QByteArray("{\"version\":\"1.3.0\",\"signature\":null}") << "";
        QTest::addRow("number") << QByteArray("{\"version\":\"1.3.0\",\"signature\":12}") << "";
        QTest::addRow("array") << QByteArray("{\"version\":\"1.3.0\",\"signature\":[\"c2ln\"]}") << "";
    }
    // The version is checked in each row as well, to show that a signature of the wrong type does
    // not disturb the other fields.
    void signatureFromJson()
    {
        QFETCH(QByteArray, json);
        const VersionInfo info = VersionInfo::fromJson(QJsonDocument::fromJson(json).object());
        QTEST(info.signature, "signature");
        QCOMPARE(info.version, QStringLiteral("1.3.0"));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc include below supplies
// the meta-object code for a Q_OBJECT class declared in a source file.
QTEST_GUILESS_MAIN(TestVersions)
#include "tst_versions.moc"
