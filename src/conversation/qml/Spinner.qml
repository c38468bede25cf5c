pragma ComponentBehavior: Bound
import QtQuick
import Qyv.Conversation

// A circular progress indicator that spins without a fraction: a
// three-quarter ring of the given colour and stroke width, turning once a
// second. The ring is drawn once (antialiased) and only turned: every
// spinner of the window follows the one SpinnerClock, so they step together
// at its calm frame rate and the window redraws a few times a second while
// something waits, not sixty.
Item {
    id: root

    property color color: "white"
    property real strokeWidth: 2
    property bool running: root.visible

    implicitWidth: 24
    implicitHeight: 24

    // Counted with the clock while it runs on screen.
    readonly property bool turning: root.running && root.visible
    property bool counted: false

    function syncClock() {
        if (root.turning === root.counted)
            return;
        root.counted = root.turning;
        SpinnerClock.users += root.counted ? 1 : -1;
    }
    onTurningChanged: root.syncClock()
    Component.onCompleted: root.syncClock()
    Component.onDestruction: {
        if (root.counted)
            SpinnerClock.users -= 1;
    }

    Canvas {
        id: ring
        anchors.fill: parent
        antialiasing: true
        smooth: true
        rotation: root.counted ? SpinnerClock.step * 360 / SpinnerClock.steps : 0

        onPaint: {
            const ctx = ring.getContext("2d");
            ctx.reset();
            const radius = Math.max(0, Math.min(ring.width, ring.height) / 2 - root.strokeWidth / 2);
            ctx.lineWidth = root.strokeWidth;
            ctx.lineCap = "round";
            ctx.strokeStyle = root.color;
            ctx.beginPath();
            // A quarter open: from the top, clockwise round to the left.
            ctx.arc(ring.width / 2, ring.height / 2, radius, -Math.PI / 2, Math.PI, false);
            ctx.stroke();
        }
    }
    onColorChanged: ring.requestPaint()
    onStrokeWidthChanged: ring.requestPaint()
}
