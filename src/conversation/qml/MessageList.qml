pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Qyv.Conversation

// The conversation's messages, a bubble each, for the chat screen. It draws
// the screen's state and calls its verbs; the screen hears of a retry (the
// keyboard goes back to the composer) and of a picture to open.
ListView {
    id: root

    required property ChatScreenState chat

    // A retry was asked for and handed to the state.
    signal retried()
    // A picture of the message sent at timestamp asks to be opened.
    signal pictureOpened(double timestamp, bool generated, int at)

    clip: true
    model: root.chat.messages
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

    // A list that shows its end keeps showing it when the end moves while
    // the rows stay the same: a picture of the last reply that arrives
    // after the reply grows its bubble, and the window may change its
    // height. New rows are the screen's to scroll to; a list the reader
    // holds or has scrolled away from stays where it is.
    onContentYChanged: root.noteEnd()
    onContentHeightChanged: root.followEnd()
    onOriginYChanged: root.followEnd()
    onHeightChanged: root.followEnd()

    // The top of the last screenful of a list whose content ends at bottom.
    function endFor(bottom: real): real {
        return Math.max(root.originY - root.topMargin, bottom + root.bottomMargin - root.height);
    }
    // Where the list ends by its own extent, which counts the rows it has not
    // built by estimate and moves while it lays itself out: where a scroll
    // to the end aims.
    function estimatedEnd(): real {
        return root.endFor(root.originY + root.contentHeight);
    }
    // Where the list ends, measured from the last bubble; undefined while
    // that is not built. Not typed: the QML compiler of Qt 6.4 reads a
    // property of the null the last bubble may be.
    function endOfList() {
        const last = root.itemAtIndex(root.count - 1);
        if (!last)
            return undefined;
        return root.endFor(last.y + last.height);
    }
    // Whether the list showed its end where it last moved to (notedY), and
    // its rows then.
    property bool showsEnd: true
    property real notedY: 0
    property int rowsSeen: 0
    function noteEnd() {
        const end = root.endOfList();
        root.notedY = root.contentY;
        root.showsEnd = end !== undefined && Math.abs(root.contentY - end) < 1;
    }
    function followEnd() {
        const rowsChanged = root.count !== root.rowsSeen;
        root.rowsSeen = root.count;
        // A list moved since (it lays itself out while it is moved, before
        // it tells of the move) is not followed either.
        const moved = Math.abs(root.contentY - root.notedY) >= 1;
        if (rowsChanged || moved || !root.showsEnd || root.dragging || root.flicking) {
            root.noteEnd();
            return;
        }
        const end = root.endOfList();
        if (end !== undefined && Math.abs(root.contentY - end) >= 1)
            root.contentY = end;
    }

    // Shows the end, its bottom margin included (positionViewAtEnd leaves
    // that out, and the list would not be at its end).
    function showEnd() {
        root.positionViewAtEnd();
        const end = root.endOfList();
        if (end !== undefined)
            root.contentY = end;
    }

    delegate: AnimatedMessageBubble {
        id: bubble
        required property int index
        width: ListView.view.width - 32
        x: 16
        required property bool canRetry
        animate: ChatLayout.animatesAt(index, root.chat.messages.count, root.chat.isLoading)
        retryOffered: canRetry
        retryEnabled: !root.chat.isLoading
        onRetryRequested: {
            root.chat.retry(index);
            root.retried();
        }
        snackBarHost: root.chat.snackBarHost
        history: root.chat.history
        chat: root.chat
        onPictureOpened: (generated, at) => root.pictureOpened(bubble.timestamp, generated, at)
        ListView.onPooled: bubble.pooled = true
        ListView.onReused: bubble.pooled = false
    }
}
