/*
 * Checks, row by row, how a byte count is turned into short text with a unit.
 */
#include "byte_size.h"

#include <QTest>

class TestByteSize : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formatBytes_data();
    void formatBytes();
};

void TestByteSize::formatBytes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");

    QTest::addRow("0") << qint64(0) << "0 B";
    QTest::addRow("1023") << qint64(1023) << "1023 B";
    QTest::addRow("1024") << qint64(1024) << "1.0 KB";
    QTest::addRow("1.5 KB") << qint64(1536) << "1.5 KB";
    // 1280 / 1024 is exactly 1.25, and the tie goes up.
    QTest::addRow("tie rounds up") << qint64(1280) << "1.3 KB";
    // 102349 bytes are about 99.95 KB: below 100, so one decimal is kept, though rounding then
    // shows 100.0.
    QTest::addRow("99.95 KB shows 100.0") << qint64(100 * 1024 - 51) << "100.0 KB";
    QTest::addRow("100 KB") << qint64(100 * 1024) << "100 KB";
    // The unit is chosen before rounding, so 1023.999 KB becomes 1024 KB and not 1.0 MB.
    QTest::addRow("1 MiB - 1") << qint64(1024 * 1024 - 1) << "1024 KB";
    QTest::addRow("1 MiB") << qint64(1024 * 1024) << "1.0 MB";
    QTest::addRow("2.7 MB") << qint64(2831155) << "2.7 MB";
    QTest::addRow("5 GiB") << qint64(5) * 1024 * 1024 * 1024 << "5.0 GB";
    QTest::addRow("2 TiB stays in GB") << qint64(2) * 1024 * 1024 * 1024 * 1024 << "2048 GB";
}

void TestByteSize::formatBytes()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(ByteSize::format(bytes), text);
}

QTEST_APPLESS_MAIN(TestByteSize)
#include "tst_byte_size.moc"
