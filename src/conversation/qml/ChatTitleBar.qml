pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qyv.Ui
import Qyv.Conversation

// The chat screen's title bar: the product's mark and name, the version badge,
// the chip of the relay profile and model in use (a click lists the profiles
// to choose from) and the buttons that open the history and the settings and
// clear the conversation.
ToolBar {
    id: root

    required property ChatScreenState chat

    // Fixed texts of the window, in Chinese and plain Latin: drawn without
    // OpenType shaping, so the start reads no shaping tables of the fonts.
    font.preferShaping: false

    // The history button was pressed.
    signal historyRequested()
    // "图库" was pressed.
    signal galleryRequested()
    // The settings button was pressed.
    signal settingsRequested()
    // "新建对话" was pressed.
    signal newConversationRequested()
    // "检查更新" was chosen in the version badge's menu.
    signal updateCheckRequested()
    // A short notice for the snack bar.
    signal noticeRequested(string text)

    Connections {
        target: RelayProfileChoice
        function onNoticeRequested(text) { root.noticeRequested(text); }
    }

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
            // Whole from 800 px of width on: the profile chip gives up its
            // room first (its text is elided in the middle). Narrower bars
            // shorten the name too.
            Layout.minimumWidth: root.width >= 800 ? Layout.maximumWidth : 0
            text: "Qyv_Tamblor"
            elide: Text.ElideRight
            font.pixelSize: 18
            font.weight: Font.DemiBold
            color: Theme.onSurface
        }
        // The version badge; a click offers "检查更新".
        Rectangle {
            id: versionBadge
            objectName: "versionBadge"
            Layout.preferredWidth: badgeLabel.implicitWidth + 16
            Layout.minimumWidth: badgeLabel.implicitWidth + 16
            Layout.preferredHeight: badgeLabel.implicitHeight + 6
            radius: height / 2
            color: Qt.alpha(Theme.primaryContainer, badgeHover.hovered || versionMenu.visible ? 1 : 0.8)
            HoverHandler {
                id: badgeHover
                cursorShape: Qt.PointingHandCursor
            }
            TapHandler { onTapped: versionMenu.popup(versionBadge, 0, versionBadge.height + 4) }
            Menu {
                id: versionMenu
                objectName: "versionMenu"
                MenuItem {
                    objectName: "checkForUpdatesItem"
                    text: "检查更新"
                    onTriggered: root.updateCheckRequested()
                }
            }
            Label {
                id: badgeLabel
                anchors.centerIn: parent
                text: root.chat.versionBadge
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: Theme.onPrimaryContainer
            }
        }
        // The conversation shown, by its title; a narrow bar keeps its room
        // for the product's name.
        Label {
            objectName: "conversationTitle"
            visible: root.width >= 900
            // The room the name and the badge leave, never theirs: at its
            // own width a long title would squeeze the name.
            Layout.fillWidth: true
            Layout.preferredWidth: 0
            Layout.minimumWidth: 0
            Layout.leftMargin: 4
            text: root.chat.messages.title.length > 0 ? root.chat.messages.title.replace(/\s+/g, " ") : "新对话"
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 14
            font.preferShaping: root.chat.messages.title.length > 0
            color: Theme.onSurfaceVariant
            ToolTip.visible: titleHover.hovered && truncated
            ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
            ToolTip.text: root.chat.messages.title
            HoverHandler { id: titleHover }
        }
        // The profile and model in use; a click lists the profiles.
        ToolButton {
            id: profileChip
            objectName: "profileChip"
            Layout.maximumWidth: 280
            Layout.minimumWidth: 96
            implicitWidth: chipRow.implicitWidth + 24
            Accessible.name: "配置：" + RelayProfileChoice.currentName + "，模型：" + RelayProfileChoice.currentModel
            ToolTip.visible: hovered || visualFocus
            ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
            ToolTip.text: "当前配置与模型，点击切换"
            onClicked: profileChip.openMenu()
            Keys.onReturnPressed: profileChip.openMenu()
            Keys.onEnterPressed: profileChip.openMenu()
            // The list is made when it is first asked for: its items (and
            // the style's pictures they load) are no part of the start.
            property Menu profileMenu: null
            function openMenu() {
                if (!profileChip.profileMenu)
                    profileChip.profileMenu = profileMenuComponent.createObject(profileChip);
                profileChip.profileMenu.open();
            }
            background: Rectangle {
                implicitHeight: 32
                radius: height / 2
                color: profileChip.hovered || (profileChip.profileMenu?.visible ?? false)
                       ? Qt.alpha(Theme.primaryContainer, 0.9) : Qt.alpha(Theme.primaryContainer, 0.55)
                border.width: profileChip.visualFocus ? 2 : 1
                border.color: profileChip.visualFocus ? Theme.primary : Qt.alpha(Theme.outline, 0.25)
            }
            contentItem: RowLayout {
                id: chipRow
                spacing: 6
                Icon {
                    name: "dns"
                    size: 16
                    color: Theme.primary
                }
                Label {
                    objectName: "profileChipText"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    elide: Text.ElideMiddle
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: Theme.onPrimaryContainer
                    text: RelayProfileChoice.currentName + " · " + RelayProfileChoice.currentModel
                }
                Icon {
                    name: "expand_more"
                    size: 16
                    color: Theme.onPrimaryContainer
                }
            }

            Component {
                id: profileMenuComponent
                Menu {
                    objectName: "profileMenu"
                    y: profileChip.height + 4
                    Repeater {
                        model: RelayProfileChoice.profiles
                        delegate: MenuItem {
                            id: profileItem
                            required property var modelData
                            objectName: "profileMenuItem"
                            text: profileItem.modelData.name
                            // Whether this is the profile in use (marked by the check).
                            readonly property bool current: profileItem.modelData.current
                            Accessible.name: profileItem.modelData.name + "，" + profileItem.modelData.model
                                             + (profileItem.current ? "，当前使用" : "")
                            onTriggered: RelayProfileChoice.choose(profileItem.modelData.id)
                            contentItem: RowLayout {
                                spacing: 10
                                Icon {
                                    name: "check"
                                    size: 18
                                    color: Theme.primary
                                    opacity: profileItem.current ? 1 : 0
                                }
                                ColumnLayout {
                                    spacing: 0
                                    Layout.fillWidth: true
                                    Label {
                                        text: profileItem.modelData.name
                                        textFormat: Text.PlainText
                                        font.pixelSize: 14
                                        font.weight: profileItem.current ? Font.DemiBold : Font.Normal
                                        color: Theme.onSurface
                                        elide: Text.ElideRight
                                        Layout.fillWidth: true
                                        Layout.maximumWidth: 240
                                    }
                                    Label {
                                        text: profileItem.modelData.model
                                        textFormat: Text.PlainText
                                        font.pixelSize: 11
                                        color: Theme.onSurfaceVariant
                                        elide: Text.ElideRight
                                        Layout.fillWidth: true
                                        Layout.maximumWidth: 240
                                    }
                                }
                            }
                        }
                    }
                    MenuSeparator {}
                    MenuItem {
                        objectName: "manageProfilesItem"
                        text: "管理配置…"
                        onTriggered: root.settingsRequested()
                    }
                }
            }
        }
        ToolButton {
            objectName: "galleryButton"
            icon.source: "image://icons/photo_library"
            icon.color: Theme.primary
            icon.width: 24
            icon.height: 24
            Accessible.name: "图库"
            ToolTip.visible: hovered
            ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
            ToolTip.text: "图库（Ctrl+G）"
            onClicked: root.galleryRequested()
        }
        // A new, empty conversation; the one shown stays in the history.
        ToolButton {
            objectName: "newConversationButton"
            enabled: root.chat.messages.count > 0
            icon.source: "image://icons/add_comment"
            icon.color: enabled ? Theme.primary : Qt.alpha(Theme.onSurface, 0.38)
            icon.width: 24
            icon.height: 24
            Accessible.name: "新建对话"
            ToolTip.visible: hovered || visualFocus
            ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
            ToolTip.text: "新建对话（Ctrl+N）"
            onClicked: root.newConversationRequested()
        }
        ToolButton {
            objectName: "historyButton"
            icon.source: "image://icons/history"
            icon.color: Theme.primary
            icon.width: 24
            icon.height: 24
            ToolTip.visible: hovered
            ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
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
            ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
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
            ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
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
