import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qyv.Ui
import Qyv.Conversation

// The row shown while a request runs: a spinner, the text with the seconds
// waited ("AI 正在生成图片... 37 秒") and the "停止" button.
Rectangle {
    id: root

    property string busyText
    signal stopRequested()

    objectName: "busyRow"
    implicitHeight: busyContent.implicitHeight + 24
    radius: 16
    color: Qt.alpha(Theme.primaryContainer, 0.3)
    border.width: 1
    border.color: Qt.alpha(Theme.primary, 0.2)

    RowLayout {
        id: busyContent
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12

        Spinner {
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            strokeWidth: 2
            color: Theme.primary
            running: root.visible
        }
        Label {
            objectName: "busyText"
            Layout.fillWidth: true
            text: root.busyText
            font.pixelSize: 14
            font.weight: Font.Medium
            color: Theme.primary
        }
        Button {
            objectName: "stopButton"
            text: "停止"
            flat: true
            Material.foreground: Theme.primary
            onClicked: root.stopRequested()
        }
    }
}
