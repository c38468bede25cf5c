pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qyv.Ui
import Qyv.Conversation

// The side drawer of kept conversations, newest first: a search field over
// the titles and the messages, one row per conversation (thumbnail, title,
// date and time, number of pictures, delete), and "清空全部历史". Picking a
// row shows that conversation on the chat screen. Both deletions ask first.
// The list is read a page at a time as it scrolls.
Drawer {
    id: root

    required property ChatScreenState chat

    edge: Qt.RightEdge
    width: Math.min(400, (parent ? parent.width : 400) * 0.9)
    height: parent ? parent.height : 600
    Material.background: Theme.surface

    // The list is read afresh each time the drawer opens: in the turn after
    // the drawer shows the rows it already holds, so opening never waits
    // for the database.
    onAboutToShow: Qt.callLater(root.chat.history.refresh)

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        Label {
            text: "历史记录"
            font.pixelSize: 20
            font.weight: Font.DemiBold
            color: Theme.onSurface
        }

        TextField {
            id: searchField
            objectName: "historySearchField"
            Layout.fillWidth: true
            placeholderText: "搜索标题和内容"
            selectByMouse: true
            onTextChanged: root.chat.history.filter = searchField.text
        }

        ListView {
            id: list
            objectName: "historyList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 4
            model: root.chat.history.conversations
            reuseItems: true
            ScrollBar.vertical: ScrollBar {}

            // Near its end the list reads on. Asked for here: with reused
            // rows, the view does not ask the model for more when the row
            // that comes into view last is taken from its pool.
            function readOnNearTheEnd() {
                if (list.contentY + list.height >= list.contentHeight - 2 * 64)
                    root.chat.history.conversations.readMore();
            }
            onContentYChanged: list.readOnNearTheEnd()
            onHeightChanged: list.readOnNearTheEnd()
            onCountChanged: list.readOnNearTheEnd()

            delegate: ItemDelegate {
                id: row
                objectName: "historyRow"

                required property var conversationId
                required property string title
                required property string updatedText
                required property int pictureCount
                required property url thumbnail
                // The rows are read afresh (after a deletion, maybe): the
                // thumbnail lets go of its file at once. Its load would go on
                // until the row is gone, and find the file of a deleted
                // conversation gone.
                property bool released: false
                Connections {
                    target: root.chat.history.conversations
                    function onModelAboutToBeReset() { row.released = true; }
                }
                // Into the list's pool (the row left, or scrolled away), and
                // taken from it for another row.
                ListView.onPooled: row.released = true
                ListView.onReused: row.released = false

                width: ListView.view.width
                height: 64
                // A conversation cannot be swapped in while a request is in
                // flight; deleting stays possible.
                enabled: !root.chat.isLoading
                highlighted: row.conversationId === root.chat.conversationId
                padding: 8
                onClicked: {
                    root.chat.openConversation(row.conversationId);
                    root.close();
                }

                contentItem: RowLayout {
                    spacing: 12

                    Rectangle {
                        Layout.preferredWidth: 48
                        Layout.preferredHeight: 48
                        radius: 8
                        color: Theme.grey200

                        Image {
                            id: thumbnail
                            objectName: "historyThumbnail"
                            anchors.fill: parent
                            source: row.released ? "" : row.thumbnail
                            fillMode: Image.PreserveAspectCrop
                            sourceSize: Qt.size(96, 96)
                            asynchronous: true
                            cache: false
                            // Drawn by the rounded view below.
                            visible: false
                        }
                        RoundedPicture {
                            anchors.fill: parent
                            source: thumbnail
                            radius: 8
                            cropToFill: true
                            visible: thumbnail.status === Image.Ready && row.thumbnail.toString().length > 0
                        }
                        Icon {
                            anchors.centerIn: parent
                            visible: row.thumbnail.toString().length === 0
                            name: "history"
                            size: 24
                            color: Theme.grey500
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2

                        Label {
                            objectName: "historyTitle"
                            Layout.fillWidth: true
                            text: row.title.length > 0 ? row.title : "（无标题）"
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            textFormat: Text.PlainText
                            font.pixelSize: 15
                            font.weight: Font.Medium
                            color: Theme.onSurface
                        }
                        Label {
                            objectName: "historyDetails"
                            Layout.fillWidth: true
                            text: row.updatedText + " · " + row.pictureCount + " 张图片"
                            elide: Text.ElideRight
                            font.pixelSize: 12
                            color: Theme.onSurfaceVariant
                        }
                    }
                    ToolButton {
                        objectName: "historyDeleteButton"
                        // Stays usable while a request is in flight.
                        enabled: true
                        icon.source: "image://icons/delete_outline"
                        icon.color: Theme.onSurfaceVariant
                        icon.width: 20
                        icon.height: 20
                        ToolTip.visible: hovered
                        ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                        ToolTip.text: "删除"
                        onClicked: {
                            deleteDialog.conversationId = row.conversationId;
                            deleteDialog.conversationTitle = row.title;
                            deleteDialog.open();
                        }
                    }
                }
            }

            Label {
                objectName: "historyEmptyLabel"
                anchors.centerIn: parent
                // A search that finds few reads on for a while before it
                // knows that it found nothing.
                visible: list.count === 0 && root.chat.history.conversations.isComplete
                text: searchField.text.length > 0 ? "没有匹配的记录" : "暂无历史记录"
                color: Theme.onSurfaceVariant
            }
        }

        Button {
            objectName: "clearHistoryButton"
            Layout.fillWidth: true
            flat: true
            enabled: list.count > 0 && searchField.text.length === 0
            text: "清空全部历史"
            Material.foreground: Theme.error
            onClicked: clearDialog.open()
        }
    }

    Dialog {
        id: deleteDialog
        objectName: "historyDeleteDialog"

        property var conversationId: 0
        property string conversationTitle

        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(400, (parent ? parent.width : 400) - 48)
        modal: true
        title: "删除这条历史记录？"
        footer: DialogButtonBox {
            Button {
                objectName: "historyDeleteConfirm"
                text: "删除"
                flat: true
                // A step that cannot be undone, in the error colour.
                Material.foreground: Theme.error
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
            Button {
                id: deleteCancel
                text: "取消"
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
        // What cannot be undone is not the default: Enter cancels.
        onOpened: deleteCancel.forceActiveFocus(Qt.TabFocusReason)

        ColumnLayout {
            anchors.fill: parent
            Label {
                Layout.fillWidth: true
                text: "「" + deleteDialog.conversationTitle + "」及其中只属于它的图片将被删除，且无法恢复。"
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
        }
        onAccepted: root.chat.history.deleteConversation(deleteDialog.conversationId)
    }

    Dialog {
        id: clearDialog
        objectName: "historyClearDialog"

        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(400, (parent ? parent.width : 400) - 48)
        modal: true
        title: "清空全部历史？"
        footer: DialogButtonBox {
            Button {
                objectName: "historyClearConfirm"
                text: "清空"
                flat: true
                Material.foreground: Theme.error
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
            Button {
                id: clearCancel
                objectName: "historyClearCancel"
                text: "取消"
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
        onOpened: clearCancel.forceActiveFocus(Qt.TabFocusReason)

        ColumnLayout {
            anchors.fill: parent
            Label {
                Layout.fillWidth: true
                text: "所有对话及保存的图片都将被删除，且无法恢复。"
                wrapMode: Text.Wrap
            }
        }
        onAccepted: root.chat.history.deleteAll()
    }
}
