pragma ComponentBehavior: Bound
import QtQuick
import Qyv.Conversation
import Qt5Compat.GraphicalEffects

// The frame around every picture of a bubble: rounded corners of radius 16
// and a soft shadow. It adds no size of its own; the picture inside decides
// its size (at most 350 by 300, see ChatLayout.fitWithin).
Item {
    id: root

    // The picture view the frame holds.
    default property alias content: clipBox.data

    RectangularGlow {
        anchors.fill: parent
        anchors.topMargin: 4
        anchors.bottomMargin: -4
        glowRadius: 6
        spread: 0
        cornerRadius: 16 + glowRadius
        color: Qt.rgba(0, 0, 0, 0.15)
    }

    Item {
        id: clipBox
        anchors.fill: parent
        layer.enabled: true
        layer.effect: OpacityMask {
            maskSource: Rectangle {
                width: clipBox.width
                height: clipBox.height
                radius: 16
            }
        }
    }
}
