/*
 * Compares the theme's colours and shapes with fixed values, measures how well foregrounds stand
 * out, and ties the committed scheme header to the script that generates it. The theme tests read
 * properties by name through the meta-object; in the table-driven ones the row's tag is itself the
 * property name, so a renamed property fails as "no such property". The generator tests run the
 * script as a separate process in the source folder, once on the committed header and once on an
 * altered copy, and are skipped without python3.
 */
#include "theme.h"

#include <QColor>
#include <QFile>
#include <QMetaProperty>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

const QString kSourceDir = QStringLiteral(QYV_SOURCE_DIR);
const QString kGenerator = QStringLiteral("tools/theme/material_scheme.py");
const QString kHeader = QStringLiteral("src/ui/theme_scheme.h");

// Reads a property the way QML does, by name through the meta-object.
QVariant themeProperty(const char *name)
{
    Theme theme;
    // An unknown name gives -1 here and an invalid QVariant to the caller, which the tests check
    // before they convert the value. Otherwise a missing property would turn into an invalid
    // colour or a zero.
    const int index = Theme::staticMetaObject.indexOfProperty(name);
    if (index < 0)
        return {};
    return Theme::staticMetaObject.property(index).read(&theme);
}

// WCAG relative luminance and contrast ratio.
double luminance(const QColor &colour)
{
    // Undoes the sRGB transfer curve for a channel from 0 to 1. Near black the curve is a straight
    // line, hence the two cases; 1.0 takes the second and stays 1.0.
    const auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // The three weights add up to 1, so white has luminance 1 and black 0.
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF())
        + 0.0722 * linear(colour.blueF());
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // Taking the larger value on top makes the order of the arguments irrelevant. White and black
    // give 1.05 / 0.05 = 21, the highest ratio; equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct GeneratorRun
{
    // Stays -1 when the script did not start, timed out or crashed, which matches neither the 0
    // nor the 1 that the tests expect.
    int exitCode = -1;
    QString errors;
};

GeneratorRun runGenerator(const QString &python, const QStringList &args)
{
    QProcess process;
    // The script and the header are named relative to the source folder, so the process has to run
    // there.
    process.setWorkingDirectory(kSourceDir);
    process.start(python, QStringList{kGenerator} + args);
    GeneratorRun run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

class TestTheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void referenceColours_data();
    void referenceColours();
    void everyColourIsOpaque();
    void foregroundsStandOut_data();
    void foregroundsStandOut();
    void shapes_data();
    void shapes();
    void generatorMatchesCommittedHeader();
    void generatorRejectsStaleHeader();

private:
    QString python() const;
};

void TestTheme::referenceColours_data()
{
    QTest::addColumn<QString>("expected");
    // The tonal-spot light scheme of seed 0xFF673AB7.
    QTest::addRow("primary") << "#68548E";
    QTest::addRow("onPrimary") << "#FFFFFF";
    QTest::addRow("primaryContainer") << "#EBDDFF";
    QTest::addRow("onPrimaryContainer") << "#4F3D74";
    QTest::addRow("secondaryContainer") << "#E9DEF8";
    QTest::addRow("onSecondaryContainer") << "#4B4358";
    QTest::addRow("surface") << "#FEF7FF";
    QTest::addRow("onSurface") << "#1D1B20";
    QTest::addRow("surfaceVariant") << "#E7E0EB";
    QTest::addRow("onSurfaceVariant") << "#49454E";
    QTest::addRow("outline") << "#7A757F";
    QTest::addRow("outlineVariant") << "#CBC4CF";
}

void TestTheme::referenceColours()
{
    QFETCH(QString, expected);
    // The tag of the current row names the property to read.
    const QVariant value = themeProperty(QTest::currentDataTag());
    QVERIFY2(value.isValid(), "no such property on Theme");
    QCOMPARE(value.value<QColor>(), QColor::fromString(expected));
    QCOMPARE(value.value<QColor>().alpha(), 255);
}

void TestTheme::everyColourIsOpaque()
{
    const QMetaObject &meta = Theme::staticMetaObject;
    Theme theme;
    int colours = 0;
    // Starting at propertyOffset skips the properties inherited from QObject, so just those
    // declared by Theme are visited.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        if (property.metaType() != QMetaType::fromType<QColor>())
            continue;
        ++colours;
        QVERIFY2(property.isConstant(), property.name());
        const QColor colour = property.read(&theme).value<QColor>();
        QVERIFY2(colour.isValid() && colour.alpha() == 255, property.name());
    }
    // Without this the test would pass with nothing checked if the loop found no colour property.
    QVERIFY(colours > 0);
}

void TestTheme::foregroundsStandOut_data()
{
    QTest::addColumn<QString>("background");
    QTest::addColumn<double>("minimum");
    // Text roles need 4.5:1 on their background; outlines 3:1 on the surface.
    const QStringList groups{QStringLiteral("primary"), QStringLiteral("secondary"),
                             QStringLiteral("tertiary"), QStringLiteral("error")};
    for (const QString &group : groups) {
        QString capitalised = group;
        // The group "primary" yields two rows: onPrimary against primary, and onPrimaryContainer
        // against primaryContainer. The capital is needed because the tag must spell the property
        // name exactly.
        capitalised[0] = capitalised[0].toUpper();
        QTest::addRow("on%s", qPrintable(capitalised)) << group << 4.5;
        QTest::addRow("on%sContainer", qPrintable(capitalised)) << group + QStringLiteral("Container") << 4.5;
    }
    QTest::addRow("onSurface") << "surface" << 4.5;
    QTest::addRow("onSurfaceVariant") << "surfaceVariant" << 4.5;
    QTest::addRow("inverseOnSurface") << "inverseSurface" << 4.5;
    QTest::addRow("outline") << "surface" << 3.0;
}

void TestTheme::foregroundsStandOut()
{
    QFETCH(QString, background);
    QFETCH(double, minimum);
    const QVariant fore = themeProperty(QTest::currentDataTag());
    // The background comes from a column, since the tag already holds the foreground's name.
    const QVariant back = themeProperty(background.toLatin1().constData());
    QVERIFY2(fore.isValid() && back.isValid(), "no such property on Theme");
    const double ratio = contrastRatio(fore.value<QColor>(), back.value<QColor>());
    QVERIFY2(ratio >= minimum, qPrintable(QStringLiteral("contrast %1").arg(ratio)));
}

void TestTheme::shapes_data()
{
    QTest::addColumn<int>("expected");
    QTest::addRow("cardRadius") << 16;
    QTest::addRow("cardElevation") << 2;
    QTest::addRow("buttonRadius") << 12;
    QTest::addRow("buttonElevation") << 2;
}

void TestTheme::shapes()
{
    QFETCH(int, expected);
    const QVariant value = themeProperty(QTest::currentDataTag());
    QVERIFY2(value.isValid(), "no such property on Theme");
    QCOMPARE(value.toInt(), expected);
}

QString TestTheme::python() const
{
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

void TestTheme::generatorMatchesCommittedHeader()
{
    const QString interpreter = python();
    if (interpreter.isEmpty())
        QSKIP("python3 is not installed");
    // With --check and a header path, exit code 0 means that the header agrees with what the
    // script computes.
    const GeneratorRun run = runGenerator(interpreter, {QStringLiteral("--check"), kHeader});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
}

// A --check that passed whatever the file holds would make the test above
// worthless.
void TestTheme::generatorRejectsStaleHeader()
{
    const QString interpreter = python();
    if (interpreter.isEmpty())
        QSKIP("python3 is not installed");

    QFile committed(kSourceDir + QLatin1Char('/') + kHeader);
    QVERIFY(committed.open(QIODevice::ReadOnly));
    QByteArray text = committed.readAll();
    const QByteArray line = "inline constexpr QRgb outline = 0xFF7A757F;";
    // If the header's wording changed, the replacement below would alter nothing and the script
    // would rightly accept the copy. This check makes that cause visible.
    QVERIFY(text.contains(line));
    // One colour moves by a single step, from 7F to 80 in its blue channel, so even the smallest
    // difference has to be noticed.
    text.replace(line, "inline constexpr QRgb outline = 0xFF7A7580;");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString stale = dir.filePath(QStringLiteral("theme_scheme.h"));
    QFile file(stale);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(text), text.size());
    // Closing flushes the text to disk before the other process reads it.
    file.close();

    const GeneratorRun run = runGenerator(interpreter, {QStringLiteral("--check"), stale});
    // Exactly 1 is asked for, so that a script that never ran, which leaves -1, does not count as
    // a rejection.
    QCOMPARE(run.exitCode, 1);
    // The message has to name the colour the script expected, not just report a difference.
    QVERIFY2(run.errors.contains(QStringLiteral("0xFF7A757F")), qPrintable(run.errors));
}

QTEST_GUILESS_MAIN(TestTheme)
#include "tst_theme.moc"
