pragma ComponentBehavior: Bound
import QtQuick
import Qyv.Conversation
import QtQuick.Shapes

// A circular progress indicator that spins without a fraction: a
// three-quarter ring of the given colour and stroke width.
Item {
    id: root

    property color color: "white"
    property real strokeWidth: 2
    property bool running: root.visible

    implicitWidth: 24
    implicitHeight: 24

    Shape {
        id: ring
        anchors.fill: parent
        // The multisampled layer smooths the ring; made only while shown.
        layer.enabled: root.visible
        layer.samples: 4
        layer.smooth: true

        ShapePath {
            strokeColor: root.color
            strokeWidth: root.strokeWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap

            PathAngleArc {
                centerX: ring.width / 2
                centerY: ring.height / 2
                radiusX: Math.max(0, ring.width / 2 - root.strokeWidth / 2)
                radiusY: Math.max(0, ring.height / 2 - root.strokeWidth / 2)
                startAngle: -90
                sweepAngle: 270
            }
        }

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: root.running
        }
    }
}
