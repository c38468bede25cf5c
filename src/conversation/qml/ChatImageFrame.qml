pragma ComponentBehavior: Bound
import QtQuick
import Qyv.Ui
import Qyv.Conversation

// The frame around every picture of a bubble: a soft shadow under corners of
// radius 16. The picture views inside round their own corners (see
// RoundedPicture), so the frame needs no layer of its own. It adds no size
// of its own; the picture inside decides its size (at most 350 by 300, more
// in a wide window: see ChatLayout.pictureLimits and fitWithin).
Item {
    id: root

    SoftShadow {
        anchors.fill: parent
        offsetY: 4
        blur: 12
        cornerRadius: 16
        color: Qt.rgba(0, 0, 0, 0.15)
        // The picture, its placeholder and its error box cover the frame.
        hollow: true
    }
}
