pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs.quickimpl as DialogsQuickImpl
import Qyv.Conversation

// One row of the built-in file dialog (where the platform has no dialog of
// its own): the file's name, and under it its size as the app writes sizes
// ("1.5 KB"; none for a folder) and its date in Chinese. Qt's own row
// writes "4.00 KiB" and gives folders a size. Selecting, opening a folder
// and accepting stay the dialog's own.
DialogsQuickImpl.FileDialogDelegate {
    id: control

    required property int index
    required property string fileName
    required property url fileUrl
    required property double fileSize
    required property date fileModified
    required property bool fileIsDir

    objectName: "fileDialogDelegate" + index
    width: ListView.view ? ListView.view.width : implicitWidth
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(control.Material.delegateHeight, implicitContentHeight + topPadding + bottomPadding)
    highlighted: ListView.isCurrentItem
    file: control.fileUrl
    padding: 16
    verticalPadding: 8
    spacing: 16
    icon.width: 16
    icon.height: 16
    icon.color: control.Material.foreground
    icon.source: "qrc:/qt-project.org/imports/QtQuick/Dialogs/quickimpl/images/"
                 + (control.fileIsDir ? "folder" : "file") + "-icon-square.png"

    contentItem: Row {
        spacing: control.spacing
        Image {
            anchors.verticalCenter: parent.verticalCenter
            source: control.icon.source
            sourceSize: Qt.size(control.icon.width, control.icon.height)
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - control.icon.width - control.spacing
            Label {
                width: parent.width
                text: control.fileName
                elide: Text.ElideMiddle
            }
            Item {
                width: parent.width
                implicitHeight: modified.implicitHeight
                Label {
                    objectName: "pickerFileSize"
                    visible: !control.fileIsDir
                    text: ChatLayout.byteSizeText(control.fileSize)
                    font.pixelSize: control.font.pixelSize * 0.75
                    color: control.Material.hintTextColor
                }
                Label {
                    id: modified
                    objectName: "pickerFileDate"
                    anchors.right: parent.right
                    text: Qt.formatDateTime(control.fileModified)
                    font.pixelSize: control.font.pixelSize * 0.75
                    color: control.Material.hintTextColor
                }
            }
        }
    }

    // The current row and the one under the pointer are tinted.
    background: Rectangle {
        color: control.highlighted ? Qt.alpha(control.Material.accentColor, 0.12)
                                   : control.hovered ? Qt.alpha(control.Material.foreground, 0.05) : "transparent"
    }
}
