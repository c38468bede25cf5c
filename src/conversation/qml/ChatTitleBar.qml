pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qyv.Ui
import Qyv.Conversation

// The chat screen's title bar: the product's mark and name, the version badge
// and the buttons that open the history and the settings and clear the
// conversation.
ToolBar {
    id: root

    required property ChatScreenState chat

    // Fixed texts of the window, in Chinese and plain Latin: drawn without
    // OpenType shaping, so the start reads no shaping tables of the fonts.
    font.preferShaping: false

    // The history button was pressed.
    signal historyRequested()
    // The settings button was pressed.
    signal settingsRequested()

    objectName: "titleBar"
    Material.background: Theme.surface
    Material.foreground: Theme.onSurface
    Material.elevation: 0
    implicitHeight: 64

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 12

        Rectangle {
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            radius: 8
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Theme.blue500 }
                GradientStop { position: 1; color: Theme.purple500 }
            }
            Icon {
                anchors.centerIn: parent
                name: "smart_toy"
                size: 20
                color: "white"
            }
        }
        Label {
            id: productName
            objectName: "productName"
            Layout.fillWidth: true
            // Whole pixels: unshaped text measures a fraction wider than its
            // implicit width says, and would be elided at it.
            Layout.maximumWidth: Math.ceil(implicitWidth) + 1
            Layout.minimumWidth: 0
            text: "Qyv_Tamblor"
            elide: Text.ElideRight
            font.pixelSize: 18
            font.weight: Font.DemiBold
            color: Theme.onSurface
        }
        Rectangle {
            objectName: "versionBadge"
            Layout.preferredWidth: badgeLabel.implicitWidth + 16
            Layout.minimumWidth: badgeLabel.implicitWidth + 16
            Layout.preferredHeight: badgeLabel.implicitHeight + 6
            radius: height / 2
            color: Qt.alpha(Theme.primaryContainer, 0.8)
            Label {
                id: badgeLabel
                anchors.centerIn: parent
                text: root.chat.versionBadge
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: Theme.onPrimaryContainer
            }
        }
        Item { Layout.fillWidth: true }
        ToolButton {
            objectName: "historyButton"
            icon.source: "image://icons/history"
            icon.color: Theme.primary
            icon.width: 24
            icon.height: 24
            ToolTip.visible: hovered
            ToolTip.text: "历史记录"
            onClicked: root.historyRequested()
        }
        ToolButton {
            objectName: "settingsButton"
            icon.source: "image://icons/settings"
            icon.color: Theme.primary
            icon.width: 24
            icon.height: 24
            Accessible.name: "设置"
            ToolTip.visible: hovered || visualFocus
            ToolTip.text: "设置"
            onClicked: root.settingsRequested()
            Keys.onReturnPressed: root.settingsRequested()
            Keys.onEnterPressed: root.settingsRequested()
        }
        // A disabled button gets no hover events; the area around it does,
        // so the tooltip shows on an empty conversation too.
        Item {
            objectName: "clearButtonArea"
            implicitWidth: clearButton.implicitWidth
            implicitHeight: clearButton.implicitHeight
            ToolTip.visible: clearHover.hovered
            ToolTip.text: "清空聊天"

            HoverHandler { id: clearHover }

            ToolButton {
                id: clearButton
                objectName: "clearButton"
                anchors.fill: parent
                enabled: root.chat.messages.count > 0
                icon.source: "image://icons/delete_sweep_rounded"
                icon.color: enabled ? Theme.primary : Qt.alpha(Theme.onSurface, 0.38)
                icon.width: 24
                icon.height: 24
                onClicked: root.chat.clearMessages()
            }
        }
    }
}
