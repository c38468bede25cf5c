pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.impl as Impl

// A Material icon from the resources, tinted with one colour.
Impl.IconImage {
    id: root
    required property string name
    property int size: 24

    source: "qrc:/icons/" + root.name + ".svg"
    sourceSize: Qt.size(root.size, root.size)
    width: root.size
    height: root.size
    fillMode: Image.PreserveAspectFit
}
