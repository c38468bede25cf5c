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

    // Where the list comes to rest: its end, measured from the last row's
    // view, followed while the end moves until the reader scrolls away.
    ListEndKeeper {
        id: endKeeper
        objectName: "endKeeper"
        list: root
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
