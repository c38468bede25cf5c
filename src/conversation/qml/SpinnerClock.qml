pragma Singleton
import QtQuick

// The one clock every Spinner turns by. It runs only while a spinner is
// shown, and steps twelve times a second (a turn a second in steps of 30
// degrees): under software rendering each step redraws the whole window, so
// a calm rate keeps waiting cheap, and one clock for all spinners means one
// redraw per step however many spin.
QtObject {
    id: clock

    // Spinners shown and running now.
    property int users: 0
    readonly property int steps: 12
    // The step every spinner shows now, 0 .. steps - 1.
    property int step: 0

    property Timer ticker: Timer {
        interval: Math.round(1000 / clock.steps)
        repeat: true
        running: clock.users > 0
        onTriggered: clock.step = (clock.step + 1) % clock.steps
    }
}
