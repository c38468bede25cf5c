pragma ComponentBehavior: Bound
import QtQuick
import Qyv.Conversation

// The options a message was made with, as chips above its bubble: at the
// right edge for the user's messages, at the left edge otherwise.
Flow {
    id: root

    required property string aspectRatio
    required property bool isUser

    spacing: 8
    layoutDirection: root.isUser ? Qt.RightToLeft : Qt.LeftToRight

    SummaryChip {
        objectName: "ratioChip"
        icon: "crop_rounded"
        label: root.aspectRatio
    }
}
