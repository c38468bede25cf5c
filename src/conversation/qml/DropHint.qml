import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Qyv.Ui

// What the window shows while a file or picture is dragged over it: whether
// a drop becomes the reference image.
Rectangle {
    // The drag holds a picture; otherwise only pictures are taken.
    property bool holdsPicture: true

    radius: 20
    color: Qt.alpha(Theme.primaryContainer, 0.55)
    border.width: 2
    border.color: Theme.primary

    Label {
        anchors.centerIn: parent
        objectName: "dropHintText"
        text: parent.holdsPicture ? "松开即可用作参考图" : "仅支持图片文件"
        color: Theme.onPrimaryContainer
        font.pixelSize: 18
        font.weight: Font.DemiBold
    }
}
