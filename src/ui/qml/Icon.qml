pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.impl as Impl

// A Material icon from the resources, tinted with one colour.
Item {
    id: root
    required property string name
    property int size: 24
    property color color: "black"

    implicitWidth: root.size
    implicitHeight: root.size
    width: root.size
    height: root.size

    Impl.IconImage {
        anchors.fill: parent
        source: "image://icons/" + root.name
        sourceSize: Qt.size(root.size, root.size)
        color: root.color
        fillMode: Image.PreserveAspectFit
    }
}
