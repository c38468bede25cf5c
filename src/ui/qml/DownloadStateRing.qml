pragma ComponentBehavior: Bound
import QtQuick
import Qyv.Ui

// The download card's ring while its download runs: the fraction done, or a
// spinning arc while the size is unknown.
DownloadProgressRing {
    required property ImageDownloadActionState state

    objectName: "progressRing"
    indeterminate: !state.isDeterminate
    value: state.progress
    color: Theme.primary
    trackColor: Theme.primaryContainer
}
