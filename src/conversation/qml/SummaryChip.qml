pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Qyv.Ui

// One pill of a message's option summary: an icon and a short text.
Rectangle {
    id: root

    required property string icon
    required property string label

    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 12
    radius: height / 2
    color: Theme.surface
    border.width: 1
    border.color: Qt.alpha(Theme.outline, 0.15)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6

        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: root.icon
            size: 14
            color: Theme.primary
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: root.label
            font.pixelSize: 12
            font.weight: 600
            color: Theme.onSurfaceVariant
        }
    }
}
