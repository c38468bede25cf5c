// This process's memory as the system counts it (/proc on Linux, the working
// set on Windows): there, and following memory the process touches.
#include "process_memory.h"

#include <QTest>

#include <vector>

class TestProcessMemory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void residentFollowsTouchedMemory()
    {
        const qint64 before = Platform::residentKb();
        QVERIFY2(before > 0, qPrintable(QString::number(before)));
        constexpr qsizetype kBlock = 64 * 1024 * 1024;
        const std::vector<char> block(kBlock, 1); // every page written
        const qint64 during = Platform::residentKb();
        QVERIFY2(during - before >= kBlock / 1024 * 3 / 4,
                 qPrintable(QStringLiteral("%1 KiB before, %2 KiB with the block").arg(before).arg(during)));
        QVERIFY(Platform::peakResidentKb() >= during);
        QCOMPARE(block[kBlock / 2], 1);
    }
};

QTEST_GUILESS_MAIN(TestProcessMemory)
#include "tst_process_memory.moc"
