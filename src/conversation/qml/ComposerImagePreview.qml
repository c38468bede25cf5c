pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qyv.Ui
import Qyv.Conversation

// The picked reference image above the input row: a thumbnail, its name and
// a remove button (disabled while `removable` is false).
Rectangle {
    id: root

    property url source
    property string name
    property bool removable: true

    signal removeRequested()

    implicitHeight: row.implicitHeight + 24
    radius: 20
    color: Qt.alpha(Theme.surfaceVariant, 0.25)
    border.width: 1
    border.color: Qt.alpha(Theme.outlineVariant, 0.6)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 12
        spacing: 12

        Image {
            id: thumbnail
            objectName: "previewThumbnail"
            Layout.preferredWidth: 64
            Layout.preferredHeight: 64
            source: root.source
            sourceSize: Qt.size(128, 128)
            fillMode: Image.PreserveAspectCrop
            cache: false
            // Drawn by the rounded view below.
            visible: false
        }
        RoundedPicture {
            Layout.preferredWidth: 64
            Layout.preferredHeight: 64
            source: thumbnail
            radius: 14
            cropToFill: true
            visible: thumbnail.status === Image.Ready
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Label {
                text: "已选择参考图"
                color: Theme.primary
                font.weight: Font.DemiBold
            }
            Label {
                objectName: "previewName"
                Layout.fillWidth: true
                text: root.name
                textFormat: Text.PlainText
                color: Theme.onSurfaceVariant
                lineHeight: 1.35
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }

        // Hover is taken around the button, so the tooltip shows while it
        // is disabled too.
        Item {
            implicitWidth: removeButton.implicitWidth
            implicitHeight: removeButton.implicitHeight
            ToolTip.visible: removeHover.hovered
            ToolTip.text: "移除图片"

            HoverHandler { id: removeHover }

            ToolButton {
                id: removeButton
                objectName: "removeImageButton"
                anchors.fill: parent
                enabled: root.removable
                icon.source: "image://icons/close_rounded"
                icon.width: 24
                icon.height: 24
                onClicked: root.removeRequested()
            }
        }
    }
}
