// The chat screen's real QML, loaded offscreen: the composer: the reference strip, the caret's rest, Enter and Shift+Enter and a long description.

#include "chat_screen_view_fixture.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Qyv_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UiPlugin)

class TestComposerView : public ChatScreenViewFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { setUpCase(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // The strip's thumbnails in their order, as "label=name".
    QString stripOrder()
    {
        QList<QQuickItem *> thumbs = itemsNamed(item("referenceStrip"), "referenceThumb");
        std::sort(thumbs.begin(), thumbs.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->property("label").toString().mid(1).toInt() < b->property("label").toString().mid(1).toInt();
        });
        QStringList order;
        for (QQuickItem *thumb : thumbs)
            order << thumb->property("label").toString() + u'=' + thumb->property("name").toString();
        return order.join(u' ');
    }

    void referenceImageChangesPickButtonHintAndPreview()
    {
        answerChat("ok", 200);
        QVERIFY(loadScreen());
        ChatScreenState *state = chat();
        QCoro::waitFor(state->pickFile(QUrl::fromLocalFile(writeFile("参考图.png", pngBytes(640, 420)))));
        QVERIFY(shown("referenceStrip"));
        QCOMPARE(stripOrder(), QStringLiteral("图1=参考图.png"));
        QTRY_COMPARE(item("referenceThumbnail")->property("status").toInt(), 1); // Image.Ready
        QCOMPARE(item("pickButton")->property("iconName").toString(), QStringLiteral("image_rounded"));
        // An empty field sends the service's description for a picture
        // alone: the hint says so.
        QVERIFY(item("composerField")->property("placeholderText").toString().startsWith(
            QStringLiteral("留空将按“请基于输入图片生成新的画面。”生成")));
        QVERIFY(item("removeReferenceButton")->isEnabled());

        state->handleSend();
        QVERIFY(!shown("referenceStrip"));
        QCOMPARE(item("pickButton")->property("iconName").toString(), QStringLiteral("add_photo_alternate_outlined"));
        QTRY_VERIFY(!state->isLoading());

        // The user's bubble shows the reference picture in a frame scaled
        // down to 350 wide, proportions kept, without a text box.
        const QList<QQuickItem *> frames = itemsNamed(item("messageList"), "localImageFrame");
        QCOMPARE(frames.size(), 1);
        QTRY_COMPARE(frames.first()->size(), QSizeF(350, 420 * 350.0 / 640));
        const QList<QQuickItem *> boxes = itemsNamed(bubbles().first(), "textBox");
        QCOMPARE(boxes.size(), 1);
        QVERIFY(!boxes.first()->isVisible());

        QCoro::waitFor(state->pickFile(QUrl::fromLocalFile(writeFile("again.png", pngBytes(4, 4)))));
        QVERIFY(shown("referenceStrip"));
        QMetaObject::invokeMethod(item("removeReferenceButton"), "clicked");
        QVERIFY(!state->hasSelectedImage());
        QVERIFY(!shown("referenceStrip"));
    }

    // Several pictures: numbered in the strip, reordered by dragging one
    // thumbnail onto another with the mouse, removed one by one with their
    // own buttons; the user's bubble shows them all, numbered, in the order
    // they were sent.
    void referenceStripDragAndRemove()
    {
        answerChat("ok", 100);
        QVERIFY(loadScreen());
        ChatScreenState *state = chat();
        QList<QUrl> files;
        for (const char *name : {"a.png", "b.png", "c.png"})
            files.append(QUrl::fromLocalFile(writeFile(QString::fromLatin1(name), pngBytes(30, 20))));
        QCoro::waitFor(state->pickFiles(files));
        QTRY_COMPARE(itemsNamed(item("referenceStrip"), "referenceThumb").size(), 3);
        QCOMPARE(stripOrder(), QStringLiteral("图1=a.png 图2=b.png 图3=c.png"));
        QCOMPARE(item("referenceHeader")->property("text").toString(), QStringLiteral("已选择参考图 3 / 16"));

        // c dragged onto a: c comes first.
        const auto thumbNamed = [this](const QString &name) -> QQuickItem * {
            for (QQuickItem *thumb : itemsNamed(item("referenceStrip"), "referenceThumb")) {
                if (thumb->property("name").toString() == name)
                    return thumb;
            }
            return nullptr;
        };
        // The strip is laid out (its places apart) by the next frame.
        QTRY_VERIFY(thumbNamed("c.png")->parentItem()->x() > thumbNamed("a.png")->parentItem()->x());
        const QPoint from = thumbNamed("c.png")->mapToScene(QPointF(20, 40)).toPoint();
        const QPoint to = thumbNamed("a.png")->mapToScene(QPointF(20, 40)).toPoint();
        QTest::mousePress(m_window.get(), Qt::LeftButton, Qt::NoModifier, from);
        for (int step = 1; step <= 12; ++step)
            QTest::mouseMove(m_window.get(), from + (to - from) * step / 12, 16);
        QTRY_COMPARE(stripOrder(), QStringLiteral("图1=c.png 图2=a.png 图3=b.png"));
        QTest::mouseRelease(m_window.get(), Qt::LeftButton, Qt::NoModifier, to);
        QCOMPARE(state->selectedImages().first()->name, QStringLiteral("c.png"));

        // a's own remove button.
        QQuickItem *removeA = itemsNamed(thumbNamed("a.png"), "removeReferenceButton").value(0);
        QTRY_VERIFY(removeA && isShown(removeA));
        click(removeA);
        QTRY_COMPARE(stripOrder(), QStringLiteral("图1=c.png 图2=b.png"));

        state->handleSend();
        // While the request runs the strip is gone and the bubble is there.
        QTRY_VERIFY(!state->isLoading());
        const QList<QQuickItem *> labels = itemsNamed(bubbles().first(), "localImageLabel");
        QStringList shownLabels;
        for (QQuickItem *label : labels)
            shownLabels << label->property("text").toString();
        shownLabels.sort();
        QCOMPARE(shownLabels, QStringList({QStringLiteral("图1"), QStringLiteral("图2")}));
        const QList<QQuickItem *> frames = itemsNamed(bubbles().first(), "localImageFrame");
        QCOMPARE(frames.size(), 2);
        for (QQuickItem *frame : frames)
            QCOMPARE(frame->size(), QSizeF(96, 96));
        QCOMPARE(state->messages()->at(0)->localImages.at(0)->name, QStringLiteral("c.png"));
    }

    // The caret stops blinking a while after the last key (an idle window
    // then draws nothing) and blinks again at the next key.
    void caretRestsAndWakesAtTheNextKey()
    {
        QVERIFY(loadScreen());
        QStyleHints *hints = QGuiApplication::styleHints();
        const int platformFlashTime = hints->cursorFlashTime();
        QVERIFY(platformFlashTime > 0);
        QQuickItem *field = item("composerField");
        QObject *rest = field->findChild<QObject *>("caretRestTimer");
        QVERIFY(rest);
        rest->setProperty("interval", 50);
        field->forceActiveFocus();
        QTRY_VERIFY(field->hasActiveFocus());
        QTest::keyClick(m_window.get(), Qt::Key_A);
        QTRY_COMPARE(hints->cursorFlashTime(), 0);
        QVERIFY(field->property("cursorVisible").toBool());

        QTest::keyClick(m_window.get(), Qt::Key_B);
        QCOMPARE(hints->cursorFlashTime(), platformFlashTime);
        QCOMPARE(chat()->text(), QStringLiteral("ab"));
        // Leaving the field wakes the caret for the other fields too.
        QTRY_COMPARE(hints->cursorFlashTime(), 0);
        field->setFocus(false);
        QTRY_COMPARE(hints->cursorFlashTime(), platformFlashTime);
    }

    void enterSendsAndShiftEnterBreaksTheLine()
    {
        answerChat("ok", 0);
        QVERIFY(loadScreen());
        ChatScreenState *state = chat();
        QQuickItem *field = item("composerField");
        field->forceActiveFocus();
        QTRY_VERIFY(field->hasActiveFocus());
        QTest::keyClick(m_window.get(), Qt::Key_A);
        QTest::keyClick(m_window.get(), Qt::Key_B);
        QTest::keyClick(m_window.get(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClick(m_window.get(), Qt::Key_C);
        QCOMPARE(state->text(), QStringLiteral("ab\nc"));
        QCOMPARE(state->messages()->count(), 0);

        QTest::keyClick(m_window.get(), Qt::Key_Return);
        QCOMPARE(state->messages()->count(), 1);
        QCOMPARE(state->messages()->at(0)->text, QStringLiteral("ab\nc"));
        QCOMPARE(field->property("text").toString(), QString());
        // Enter on an empty field sends nothing.
        QTRY_VERIFY(!state->isLoading());
        field->forceActiveFocus();
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        QCOMPARE(state->messages()->count(), 2);
    }

    // A long description: the field grows while the messages keep a third
    // of the window and then scrolls inside; the list and the pick and send
    // buttons stay in the window, and the line being typed stays in view.
    void longDescriptionScrollsInsideTheField_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<int>("windowHeight");
        QTest::addColumn<bool>("withConversation");
        QTest::addRow("fresh start, default window") << 960 << 820 << false;
        QTest::addRow("fresh start, smallest window") << 400 << 520 << false;
        QTest::addRow("conversation, smallest window") << 400 << 520 << true;
    }

    void longDescriptionScrollsInsideTheField()
    {
        QFETCH(int, windowWidth);
        QFETCH(int, windowHeight);
        QFETCH(bool, withConversation);
        answerChat("好的", 0);
        QVERIFY(loadScreen(windowWidth, windowHeight));
        ChatScreenState *state = chat();
        if (withConversation)
            sendAndWait(QStringLiteral("第一条"));
        QQuickItem *field = item("composerField");
        field->forceActiveFocus();
        QTRY_VERIFY(field->hasActiveFocus());
        const int lines = 20;
        for (int line = 0; line < lines; ++line) {
            type(QStringLiteral("line %1").arg(line));
            QTest::keyClick(m_window.get(), Qt::Key_Return, Qt::ShiftModifier);
        }
        type(QStringLiteral("end"));
        QCOMPARE(state->text().count(u'\n'), lines);
        QCOMPARE(state->messages()->count(), withConversation ? 2 : 0);

        const QRectF window(0, 0, m_window->width(), m_window->height());
        QQuickItem *messageArea = withConversation ? item("messageList") : item("welcomeArea");
        const auto settled = [&] {
            QQuickItem *scroll = item("composerFieldScroll");
            const QRectF cursor = field->mapRectToScene(field->property("cursorRectangle").toRectF());
            const qreal room = withConversation ? windowHeight / 3.0
                                                : std::min(windowHeight / 3.0, messageArea->property("contentHeight").toReal());
            return messageArea->height() >= room - 1 && sceneRect(scroll).contains(cursor)
                && sceneRect(scroll).height() > 48;
        };
        QTRY_VERIFY2(settled(), "the field took the messages' third of the window or hid the cursor");
        for (const char *name : {"pickButton", "sendButton"})
            QVERIFY2(window.contains(sceneRect(item(name))), name);
        if (withConversation) {
            QQuickItem *list = item("messageList");
            QVERIFY2(list->height() >= 48, qPrintable(QString::number(list->height())));
            QVERIFY(window.contains(sceneRect(list)));
        } else {
            // The welcome card gave up height to the composer; it is still
            // there, scrolled inside what is left of it.
            QVERIFY(isShown(item("welcomeCard")));
            QQuickItem *area = item("welcomeArea");
            QVERIFY(area->height() >= 48);
            QVERIFY(window.contains(sceneRect(area)));
        }

        // Back to the first line: it scrolls into view.
        QTest::keyClick(m_window.get(), Qt::Key_Home, Qt::ControlModifier);
        QTRY_VERIFY(settled());
        QCOMPARE(field->property("cursorPosition").toInt(), 0);
    }
};

QTEST_MAIN(TestComposerView)
#include "tst_composer_view.moc"
