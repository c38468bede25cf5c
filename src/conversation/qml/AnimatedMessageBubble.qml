pragma ComponentBehavior: Bound
import QtQuick
import Qyv.Conversation
import Qyv.Ui

// The element of the message list: a ChatBubble that, when `animate` is true
// as it is built, slides up by a tenth of its height and fades in over 400 ms.
// Later changes of `animate` do nothing.
Item {
    id: root

    required property string text
    required property bool isUser
    required property string aspectRatio
    required property bool hasImages
    required property var localImages
    required property var generatedImages
    property bool animate: false
    property SnackBarHost snackBarHost: null

    // Whether the entry animation was started when the bubble was built.
    readonly property bool entryAnimated: d.entryAnimated
    // 0 -> 1 along the ease-out curve; 1 is the bubble at rest.
    property real entryProgress: 1

    implicitHeight: bubble.implicitHeight

    QtObject {
        id: d
        property bool entryAnimated: false
    }

    Component.onCompleted: {
        if (root.animate) {
            d.entryAnimated = true;
            root.entryProgress = 0;
            entry.start();
        }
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

    ChatBubble {
        id: bubble
        width: root.width
        text: root.text
        isUser: root.isUser
        aspectRatio: root.aspectRatio
        hasImages: root.hasImages
        localImages: root.localImages
        generatedImages: root.generatedImages
        snackBarHost: root.snackBarHost
        opacity: root.entryProgress
        transform: Translate { y: (1 - root.entryProgress) * 0.1 * bubble.height }
    }
}
