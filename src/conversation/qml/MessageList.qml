pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qyv.Conversation

// The conversation's messages, a bubble each, for the chat screen. It draws
// the screen's state and calls its verbs; the screen hears of a retry (the
// keyboard goes back to the composer) and of a picture to open.
ListView {
    id: root

    required property ChatScreenState chat
    // Streaming is off and can be turned on: replies a gateway cut off
    // offer it.
    property bool streamingOffered: false

    // "开启流式接收" was pressed under a reply.
    signal streamingRequested()

    // A retry was asked for and handed to the state.
    signal retried()
    // A failed reply's action: the key or the address in 设置, or a later
    // retry of the request at row.
    signal failureActionRequested(int row, int action)
    // A picture of the message sent at timestamp asks to be opened.
    signal pictureOpened(double timestamp, bool generated, int at)

    // The bubbles stand in a centred column of a readable width; a bubble's
    // pictures grow with that column as far as the list shows them whole.
    readonly property real columnWidth: Math.min(root.width, ChatLayout.readableColumnWidth) - 32
    readonly property size pictureLimits: ChatLayout.pictureLimits(root.columnWidth - 52, root.height)

    clip: true
    model: root.chat.messages

    // One stop of Tab: the current message has the keyboard (and the focus
    // ring); Up and Down (and Page Up, Page Down, Home, End) go from message
    // to message, each brought into view; Enter opens the message's picture
    // or presses its first action. The bubbles' own buttons are reached by
    // pointer, or in the picture viewer.
    activeFocusOnTab: true
    keyNavigationEnabled: true
    highlightFollowsCurrentItem: false
    onActiveFocusChanged: {
        // The keyboard starts at the last message shown.
        if (!root.activeFocus || root.count === 0)
            return;
        const shown = root.indexAt(root.width / 2, root.contentY + root.height - root.bottomMargin - 1);
        const current = root.currentItem;
        if (!current || current.y + current.height <= root.contentY || current.y >= root.contentY + root.height)
            root.currentIndex = shown >= 0 ? shown : root.count - 1;
    }
    onCurrentIndexChanged: {
        if (root.activeFocus && root.currentIndex >= 0)
            root.positionViewAtIndex(root.currentIndex, ListView.Contain);
    }
    // The current message has the keyboard: its keys come here.
    function messageKeyPressed(event: KeyEvent) {
        if (event.modifiers !== Qt.NoModifier || root.count === 0)
            return;
        const page = Math.max(1, Math.floor(root.height / 200));
        if (event.key === Qt.Key_Home)
            root.currentIndex = 0;
        else if (event.key === Qt.Key_End)
            root.currentIndex = root.count - 1;
        else if (event.key === Qt.Key_PageUp)
            root.currentIndex = Math.max(0, root.currentIndex - page);
        else if (event.key === Qt.Key_PageDown)
            root.currentIndex = Math.min(root.count - 1, root.currentIndex + page);
        else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
            root.openCurrentPicture();
        else
            return;
        event.accepted = true;
    }
    // Enter on a message opens its first picture in the viewer; a message
    // without one presses its first action (设置 API 密钥, 重试, ...).
    function openCurrentPicture() {
        const area = root.firstNamed(root.currentItem, ["generatedPictureTapArea", "localPictureTapArea"]);
        if (area) {
            area.openRequested();
            return;
        }
        const action = root.firstNamed(root.currentItem, ["failureActionButton", "retryButton",
                                                          "enableStreamingButton"]);
        if (action && action.enabled)
            action.clicked();
    }
    function firstNamed(item: Item, names: list<string>): Item {
        if (!item || !item.visible)
            return null;
        if (names.indexOf(item.objectName) >= 0)
            return item;
        for (let i = 0; i < item.children.length; ++i) {
            const found = root.firstNamed(item.children[i], names);
            if (found)
                return found;
        }
        return null;
    }
    topMargin: 8
    bottomMargin: 8
    boundsBehavior: Flickable.StopAtBounds
    // No bubbles are built ahead of the edge. Qt 6.4 builds those across
    // frames and loses track of one whose row goes away meanwhile (the
    // conversation cleared or another one opened): it warns, and that row
    // number stays blocked for it. Bubbles are built as they come into view
    // instead.
    cacheBuffer: 0
    // Bubbles leaving the view wait in the list's pool and are reused for
    // the rows coming into view, so that scrolling builds (almost) none.
    reuseItems: true
    ScrollBar.vertical: ScrollBar { }

    // Where the list comes to rest: its end, measured from the last row's
    // view, followed while the end moves until the reader scrolls away.
    ListEndKeeper {
        id: endKeeper
        objectName: "endKeeper"
        list: root
    }

    // The part of the list the bubbles build their pictures' views for:
    // what it shows and a screen above and below, followed once the list
    // slows down after a jump or a fast drag, and where a move to the end
    // is going while it goes there.
    ShownPart {
        id: shownPart
        objectName: "shownPart"
        list: root
        endKeeper: endKeeper
    }

    // Qt 6.4 can let go of the view of a row that it still shows after a
    // jump by more than it shows (the scroll bar dragged to the top past a
    // reply taller than many screens), and then builds none for the row until
    // the list moves again: the pooled view would stand there with its
    // pictures let go. Once the jump's layout is done, a row left so is
    // given its view by moving the list there and back.
    property var pooledSinceLastLook: []
    function fillAfterJump(pooled: Item) {
        root.pooledSinceLastLook.push(pooled);
        Qt.callLater(root.fillRowsLeftWithoutView);
    }
    function fillRowsLeftWithoutView() {
        const views = root.pooledSinceLastLook;
        root.pooledSinceLastLook = [];
        for (let i = 0; i < views.length; ++i) {
            const view = views[i];
            if (view && view.pooled && view.y < root.contentY + root.height && view.y + view.height > root.contentY
                    && root.itemAtIndex(view.index) === null) {
                const y = root.contentY;
                root.contentY = y + 1;
                root.contentY = y;
                return;
            }
        }
    }

    // Animates to the end (new rows: the screen asks after each send and
    // reply) and settles there.
    function scrollToEnd() {
        endKeeper.scrollToEnd();
    }
    // Shows the end at once.
    function showEnd() {
        endKeeper.showEnd();
    }
    // Where the list ends by its own extent, which counts the rows it has not
    // built by estimate.
    function estimatedEnd(): real {
        return Math.max(root.originY - root.topMargin,
                        root.originY + root.contentHeight + root.bottomMargin - root.height);
    }

    // "重试" under a reply a gateway cut off asks first.
    Dialog {
        id: retryQuestion
        property int row: -1
        objectName: "retryQuestion"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape
        title: "重新发送"
        onOpened: confirmButton.forceActiveFocus(Qt.TabFocusReason)

        Label {
            objectName: "retryQuestionText"
            text: "上一次请求可能已计费，确定重新发送？"
            wrapMode: Text.Wrap
            font.pixelSize: 14
        }
        footer: Item {
            implicitHeight: questionButtons.implicitHeight + 16
            RowLayout {
                id: questionButtons
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.top: parent.top
                spacing: 8
                Button {
                    objectName: "retryQuestionCancel"
                    text: "取消"
                    flat: true
                    onClicked: retryQuestion.close()
                    Keys.onReturnPressed: retryQuestion.close()
                    Keys.onEnterPressed: retryQuestion.close()
                }
                Button {
                    id: confirmButton
                    objectName: "retryQuestionConfirm"
                    text: "重新发送"
                    highlighted: true
                    onClicked: {
                        retryQuestion.close();
                        root.chat.retry(retryQuestion.row);
                        root.retried();
                    }
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                }
            }
        }
    }

    delegate: AnimatedMessageBubble {
        id: bubble
        required property int index
        width: root.columnWidth
        x: Math.round((root.width - root.columnWidth) / 2)
        pictureLimits: root.pictureLimits
        shownTop: shownPart.top - bubble.y
        shownHeight: shownPart.height
        required property bool canRetry
        required property bool wasCutOff
        animate: ChatLayout.animatesAt(index, root.chat.messages.count, root.chat.isLoading)
        retryOffered: canRetry
        retryEnabled: !root.chat.isLoading
        streamingOffered: wasCutOff && root.streamingOffered
        onStreamingRequested: root.streamingRequested()
        onFailureActionRequested: action => root.failureActionRequested(index, action)
        onRetryRequested: {
            // The request a gateway cut off may have been made, and paid
            // for: sending it again is asked first.
            if (bubble.wasCutOff) {
                retryQuestion.row = bubble.index;
                retryQuestion.open();
                return;
            }
            root.chat.retry(index);
            root.retried();
        }
        snackBarHost: root.chat.snackBarHost
        history: root.chat.history
        chat: root.chat
        onPictureOpened: (generated, at) => root.pictureOpened(bubble.timestamp, generated, at)
        Keys.onPressed: event => root.messageKeyPressed(event)
        ListView.onPooled: {
            bubble.pooled = true;
            root.fillAfterJump(bubble);
        }
        ListView.onReused: bubble.pooled = false
    }
}
