pragma ComponentBehavior: Bound
import QtQuick
import Qyv.Conversation

// The element of the message list: a ChatBubble that, when `animate` is true
// as it is built or taken out of the list's pool, slides up by a tenth of
// its height and fades in over 400 ms. Other changes of `animate` do nothing.
ChatBubble {
    id: root

    property bool animate: false
    // Filled from the message list's roles like the bubble's own.
    required timestamp
    required profileName
    required modelName

    // Whether the entry animation was started when the bubble was built.
    readonly property bool entryAnimated: d.entryAnimated
    // 0 -> 1 along the ease-out curve; 1 is the bubble at rest.
    property real entryProgress: 1

    opacity: root.entryProgress
    transform: Translate { y: (1 - root.entryProgress) * 0.1 * root.height }

    QtObject {
        id: d
        property bool entryAnimated: false
    }

    function startEntry() {
        if (root.animate) {
            d.entryAnimated = true;
            root.entryProgress = 0;
            entry.start();
        }
    }

    Component.onCompleted: root.startEntry()

    // A view put in the pool rests; taken out for another row, it enters as
    // a new view would.
    onPooledChanged: {
        entry.stop();
        root.entryProgress = 1;
        d.entryAnimated = false;
        if (!root.pooled)
            root.startEntry();
    }

    NumberAnimation {
        id: entry
        target: root
        property: "entryProgress"
        from: 0
        to: 1
        duration: 400
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0.0, 0.0, 0.58, 1.0, 1.0, 1.0]
    }
}
