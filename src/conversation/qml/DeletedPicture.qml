pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Qyv.Ui

// The place of a picture deleted from the gallery: a grey box that says so.
Rectangle {
    id: root

    objectName: "deletedPicture"
    radius: 16
    color: Theme.grey200

    Column {
        anchors.centerIn: parent
        spacing: 8

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "hide_image_outlined"
            size: 48
            color: Theme.grey500
        }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "图片已删除"
            font.pixelSize: 14
            color: Theme.grey600
        }
    }
}
