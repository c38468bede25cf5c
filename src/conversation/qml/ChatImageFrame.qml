pragma ComponentBehavior: Bound
import QtQuick
import Qyv.Conversation

// The frame around every picture of a bubble: rounded corners of radius 16
// and a soft shadow. It adds no size of its own; the picture inside decides
// its size (at most 350 by 300, see ChatLayout.fitWithin).
Item {
    id: root

    // The picture view the frame holds.
    default property alias content: clipBox.data

    SoftShadow {
        anchors.fill: parent
        offsetY: 4
        blur: 12
        cornerRadius: 16
        color: Qt.rgba(0, 0, 0, 0.15)
    }

    Item {
        id: clipBox
        anchors.fill: parent
        layer.enabled: true
        layer.effect: Qt.createComponent("RoundedMask.qml")
    }
}
