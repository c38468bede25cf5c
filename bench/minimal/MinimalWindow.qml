import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The reference the chat screen is measured against: a window with the
// Material style, a toolbar, a label, a text area and a button; with `busy`
// also one running BusyIndicator.
ApplicationWindow {
    id: window

    property bool busy: false

    visible: true
    width: 960
    height: 820
    title: "minimal"
    Material.theme: Material.Light

    header: ToolBar {
        Label {
            anchors.verticalCenter: parent.verticalCenter
            x: 16
            text: "Minimal"
            font.pixelSize: 18
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        Label {
            text: "欢迎使用"
            font.pixelSize: 20
        }
        Loader {
            active: window.busy
            sourceComponent: BusyIndicator { running: true }
        }
        Item { Layout.fillHeight: true }
        RowLayout {
            Layout.fillWidth: true
            TextArea {
                Layout.fillWidth: true
                placeholderText: "输入图片描述"
            }
            Button {
                text: "发送"
            }
        }
    }
}
