pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Shapes

// A small circular progress indicator: an arc of `value` (0..1), or a
// spinning arc without a fraction while `indeterminate`.
Item {
    id: ring

    property real value: 0
    property bool indeterminate: true
    property color color: "black"
    property color trackColor: "transparent"
    property real lineWidth: 2.5

    implicitWidth: 20
    implicitHeight: 20

    readonly property real radius: Math.min(width, height) / 2 - lineWidth / 2

    Shape {
        id: track
        anchors.fill: parent
        layer.enabled: true
        layer.samples: 4
        visible: !ring.indeterminate

        ShapePath {
            strokeColor: ring.trackColor
            strokeWidth: ring.lineWidth
            fillColor: "transparent"
            PathAngleArc {
                centerX: ring.width / 2
                centerY: ring.height / 2
                radiusX: ring.radius
                radiusY: ring.radius
                startAngle: 0
                sweepAngle: 360
            }
        }
        ShapePath {
            strokeColor: ring.color
            strokeWidth: ring.lineWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: ring.width / 2
                centerY: ring.height / 2
                radiusX: ring.radius
                radiusY: ring.radius
                startAngle: -90
                sweepAngle: 360 * Math.max(0, Math.min(1, ring.value))
            }
        }
    }

    Shape {
        id: spinner
        anchors.fill: parent
        visible: ring.indeterminate
        layer.enabled: true
        layer.samples: 4

        ShapePath {
            strokeColor: ring.color
            strokeWidth: ring.lineWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: ring.width / 2
                centerY: ring.height / 2
                radiusX: ring.radius
                radiusY: ring.radius
                startAngle: 0
                sweepAngle: 270
            }
        }

        RotationAnimator on rotation {
            running: spinner.visible
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
        }
    }
}
