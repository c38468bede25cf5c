import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Qyv.Ui

// What the window shows while a picture is dragged over it.
Rectangle {
    radius: 20
    color: Qt.alpha(Theme.primaryContainer, 0.55)
    border.width: 2
    border.color: Theme.primary

    Label {
        anchors.centerIn: parent
        text: "松开即可用作参考图"
        color: Theme.onPrimaryContainer
        font.pixelSize: 18
        font.weight: Font.DemiBold
    }
}
