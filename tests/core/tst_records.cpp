/*
 * Pins down the value rules of the chat records. An aspect ratio is kept only on an exact match
 * with the supported list, and anything else becomes 1:1; one table drives both routes to that
 * result, normalized() and copyWith(). The remaining tests cover what counts as a message with
 * images and the order of message timestamps.
 */
#include "records.h"

#include <QSet>
#include <QTest>

class TestRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void normalized_data();
    void normalized();
    void copyWithIgnoresTheReceiver();
    void supportedRatiosInOrder();
    void hasImages();
    void timestampsStrictlyIncrease();
};

void TestRecords::normalized_data()
{
    QTest::addColumn<QString>("ratio");
    QTest::addColumn<QString>("expected");
    QTest::addRow("1:1") << "1:1" << "1:1";
    QTest::addRow("16:9") << "16:9" << "16:9";
    QTest::addRow("9:16") << "9:16" << "9:16";
    QTest::addRow("5:4") << "5:4" << "5:4";
    QTest::addRow("outside the list") << "21:9" << "1:1";
    // The match is exact: nothing is trimmed or converted, so even a supported ratio with a stray
    // space falls back to 1:1.
    QTest::addRow("trailing space") << "16:9 " << "1:1";
    QTest::addRow("leading space") << " 4:3" << "1:1";
    QTest::addRow("x instead of colon") << "16x9" << "1:1";
    QTest::addRow("full-width colon") << "16：9" << "1:1";
    QTest::addRow("empty") << "" << "1:1";
}

void TestRecords::normalized()
{
    QFETCH(QString, ratio);
    QFETCH(QString, expected);
    QCOMPARE(ImageGenerationOptions(ratio).normalized().aspectRatio(), expected);
    QCOMPARE(ImageGenerationOptions().copyWith(ratio).aspectRatio(), expected);
}

void TestRecords::copyWithIgnoresTheReceiver()
{
    const ImageGenerationOptions wide(QStringLiteral("16:9"));
    QCOMPARE(wide.copyWith(QStringLiteral("3:4")).aspectRatio(), QStringLiteral("3:4"));
    // The receiver is 16:9, so 1:1 here shows that a bad ratio takes the default and not the
    // receiver's own value.
    QCOMPARE(wide.copyWith(QStringLiteral("bogus")).aspectRatio(), QStringLiteral("1:1"));
    QCOMPARE(wide.aspectRatio(), QStringLiteral("16:9"));
    QCOMPARE(ImageGenerationOptions().aspectRatio(), QStringLiteral("1:1"));
}

void TestRecords::supportedRatiosInOrder()
{
    // Compared as a list, so a changed order fails as well as a missing or added ratio.
    QCOMPARE(ImageGenerationOptions::supportedAspectRatios(),
             QStringList({"1:1", "3:2", "2:3", "4:3", "3:4", "5:4", "4:5", "16:9", "9:16"}));
}

void TestRecords::hasImages()
{
    const ImageGenerationOptions options;
    const auto local = std::make_shared<const ChatImageAttachment>(QByteArray("\x89PNG"), "a.png", "image/png");
    const auto generated = std::make_shared<const GeneratedImageAsset>("https://x/a.png", "a.png", "image/png");

    QVERIFY(!ChatMessage("text", Role::Bot, options).hasImages());
    QVERIFY(ChatMessage("", Role::User, options, {}, {local}).hasImages());
    QVERIFY(ChatMessage("reply", Role::Bot, options, {generated}).hasImages());

    const ChatMessage imageOnly(QString(), Role::User, options, {}, {local});
    QVERIFY(imageOnly.text.isEmpty());
    QCOMPARE(imageOnly.localImages.size(), 1);
    // Compares the pointers: the message shares the attachment and does not copy it.
    QCOMPARE(imageOnly.localImages.first().get(), local.get());
}

void TestRecords::timestampsStrictlyIncrease()
{
    // Built back to back, many messages fall in the same microsecond; their
    // keys must still be distinct and ordered.
    const ImageGenerationOptions options;
    QList<qint64> stamps;
    for (int i = 0; i < 10000; ++i)
        stamps.append(ChatMessage(QString::number(i), Role::User, options).timestamp);
    for (qsizetype i = 1; i < stamps.size(); ++i)
        QVERIFY2(stamps.at(i) > stamps.at(i - 1), qPrintable(QString::number(i)));

    // Close to the wall clock, in local time.
    const qint64 nowLocalMs = QDateTime::currentDateTime().toMSecsSinceEpoch()
        + qint64(QDateTime::currentDateTime().offsetFromUtc()) * 1000;
    // Stamps count microseconds of local time, so dividing by 1000 gives milliseconds to set
    // against the clock shifted by the UTC offset. One minute of drift is allowed.
    QVERIFY(qAbs(stamps.last() / 1000 - nowLocalMs) < 60000);
}

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
