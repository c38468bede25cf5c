pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Qyv.Conversation

// The options a message was made with, as chips above its bubble: at the
// right edge for the user's messages, at the left edge otherwise. The model
// is named only when it is not the one the next request uses.
Flow {
    id: root

    required property string aspectRatio
    required property bool isUser
    property string profileName: ""
    property string modelName: ""

    spacing: 8
    layoutDirection: root.isUser ? Qt.RightToLeft : Qt.LeftToRight

    SummaryChip {
        objectName: "ratioChip"
        icon: "crop_rounded"
        label: root.aspectRatio
    }
    SummaryChip {
        objectName: "modelChip"
        visible: root.modelName.length > 0 && root.modelName !== RelayProfileChoice.currentModel
        icon: "dns"
        label: root.modelName
        ToolTip.visible: modelHover.hovered
        ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
        ToolTip.text: "由配置“" + root.profileName + "”的模型 " + root.modelName + " 生成"
        HoverHandler { id: modelHover }
    }
}
