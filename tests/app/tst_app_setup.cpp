/*
 * Checks how AppSetup::updateSettingsFrom turns command line arguments into UpdateSettings and
 * what it prints about values it refuses. Each _data function fills a table, and Qt Test runs the
 * function of the same name once per row. The capture has to exist before the call, since the
 * printed lines are compared along with the settings.
 */
#include "app_setup.h"
#include "stream_capture.h"

#include <QTest>

class TestAppSetup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void manifestAddressFromTheCommandLine_data()
    {
        // Values are streamed into a row in the order of these columns, and QFETCH finds them by
        // the same names and types.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QUrl>("manifest");
        QTest::addColumn<QString>("diagnostic");
        const QUrl builtIn = UpdateSettings::builtInManifestUrl();
        QTest::addRow("none") << QStringList{QStringLiteral("app")} << builtIn << QString();
        QTest::addRow("separate value")
            << QStringList{QStringLiteral("app"), QStringLiteral("--manifest-url"), QStringLiteral("http://127.0.0.1:8/version.json")}
            << QUrl(QStringLiteral("http://127.0.0.1:8/version.json")) << QString();
        QTest::addRow("joined value")
            << QStringList{QStringLiteral("app"), QStringLiteral("--manifest-url=https://h/v/version.json")}
            << QUrl(QStringLiteral("https://h/v/version.json")) << QString();
        // An unknown option neither stops the reading nor prints a diagnostic.
        QTest::addRow("other arguments left alone")
            << QStringList{QStringLiteral("app"), QStringLiteral("--other"), QStringLiteral("--manifest-url"),
                           QStringLiteral("https://h/v.json")}
            << QUrl(QStringLiteral("https://h/v.json")) << QString();
        // A refused address leaves the default in place and costs one printed line, which names
        // the address.
        QTest::addRow("not http")
            << QStringList{QStringLiteral("app"), QStringLiteral("--manifest-url"), QStringLiteral("file:///etc/passwd")}
            << builtIn << QStringLiteral("--manifest-url needs an http or https address: file:///etc/passwd");
    }

    void manifestAddressFromTheCommandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QUrl, manifest);
        QFETCH(QString, diagnostic);
        StreamCapture err;
        const UpdateSettings settings = AppSetup::updateSettingsFrom(arguments);
        QCOMPARE(settings.manifestUrl, manifest);
        // An empty diagnostic stands for no output at all, so it becomes an empty list and not a
        // list with one empty line.
        QCOMPARE(err.lines(), diagnostic.isEmpty() ? QStringList() : QStringList{diagnostic});
    }

    // Given keys replace the built-in list; one that is no key is refused
    // and not trusted.
    void publicKeysFromTheCommandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("trusted");
        QTest::addColumn<QStringList>("diagnostics");
        // Both keys have the accepted length: 44 Base64 characters with one "=" hold 44 / 4 * 3 -
        // 1 = 32 bytes.
        const QString a = QStringLiteral("9wvjaT8WOf37mbsgrwSFCybwSMA15pf2tlsHfnzlBQE=");
        const QString b = QStringLiteral("Dpkdn3U86wHNdFG2+SVKAM+rExf7EGmnboyTyA7qpXQ=");
        QTest::addRow("none") << QStringList{QStringLiteral("app")} << UpdateSettings::builtInPublicKeys() << QStringList();
        // Repeated options add up in command line order, in either spelling and with another
        // option between them.
        QTest::addRow("two, joined and separate")
            << QStringList{QStringLiteral("app"), QStringLiteral("--update-public-key=") + a,
                           QStringLiteral("--manifest-url"), QStringLiteral("http://127.0.0.1:8/version.json"),
                           QStringLiteral("--update-public-key"), b}
            << QStringList{a, b} << QStringList();
        // Eight characters with one "=" hold only 5 bytes. The expected list is empty: a refused
        // key does not bring the built-in ones back.
        QTest::addRow("no key")
            << QStringList{QStringLiteral("app"), QStringLiteral("--update-public-key"), QStringLiteral("c2hvcnQ=")}
            << QStringList() << QStringList{QStringLiteral("--update-public-key needs the Base64 of a 32-byte key: c2hvcnQ=")};
    }
    void publicKeysFromTheCommandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, trusted);
        QFETCH(QStringList, diagnostics);
        StreamCapture err;
        const UpdateSettings settings = AppSetup::updateSettingsFrom(arguments);
        QCOMPARE(settings.trustedPublicKeys, trusted);
        QCOMPARE(err.lines(), diagnostics);
    }
};

// Runs without a GUI application object, so the test needs no display.
QTEST_GUILESS_MAIN(TestAppSetup)
#include "tst_app_setup.moc"
