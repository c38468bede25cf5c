pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qyv.Ui

// The download card's lines under its button while a download with progress
// runs: a thin bar and the status line.
ColumnLayout {
    id: root

    required property ImageDownloadActionState state

    spacing: 4

    ThinProgressBar {
        objectName: "progressBar"
        Layout.fillWidth: true
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        indeterminate: !root.state.isDeterminate
        value: root.state.progress
        color: Theme.primary
        trackColor: Theme.primaryContainer
    }

    Label {
        objectName: "statusLine"
        Layout.fillWidth: true
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        Layout.bottomMargin: 4
        text: root.state.statusLine
        font.pixelSize: 12
        color: Theme.onSurfaceVariant
        elide: Text.ElideRight
    }
}
