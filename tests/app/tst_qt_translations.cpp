#include "app_setup.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>

// Qt's own texts read in Chinese, like the program's.
class TestQtTranslations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void qtTextsInChinese_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("chinese");
        // Standard dialog buttons (Qt GUI) and the file dialog (Qt Quick Dialogs).
        QTest::addRow("button Cancel") << "QPlatformTheme" << "Cancel" << QStringLiteral("取消");
        QTest::addRow("button Open") << "QPlatformTheme" << "Open" << QStringLiteral("打开");
    }
    void qtTextsInChinese()
    {
        QFETCH(QString, context);
        QFETCH(QString, source);
        QFETCH(QString, chinese);
        static const QStringList installed = AppSetup::installQtTranslations();
        QCOMPARE(installed, QStringList({QStringLiteral("qtbase"), QStringLiteral("qtdeclarative")}));
        QCOMPARE(QCoreApplication::translate(context.toLatin1().constData(), source.toLatin1().constData()), chinese);
    }
};

QTEST_MAIN(TestQtTranslations)
#include "tst_qt_translations.moc"
