pragma ComponentBehavior: Bound
import QtQuick

// A thin bar with rounded ends: filled to `value` (0..1), or with a segment
// moving across it while `indeterminate`.
Item {
    id: bar

    property real value: 0
    property bool indeterminate: true
    property color color: "black"
    property color trackColor: "lightgrey"

    implicitHeight: 4
    implicitWidth: 120

    Rectangle {
        id: track
        anchors.fill: parent
        radius: height / 2
        color: bar.trackColor
        clip: true

        Rectangle {
            objectName: "fill"
            visible: !bar.indeterminate
            height: parent.height
            width: parent.width * Math.max(0, Math.min(1, bar.value))
            radius: height / 2
            color: bar.color
        }

        Rectangle {
            id: runner
            visible: bar.indeterminate
            height: parent.height
            width: parent.width * 0.3
            radius: height / 2
            color: bar.color

            NumberAnimation on x {
                running: runner.visible
                from: -runner.width
                to: bar.width
                duration: 1200
                loops: Animation.Infinite
            }
        }
    }
}
