pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qyv.Update

// The progress of one update run. While the package is fetched, "取消" (or
// Esc) stops the run and the dialog closes; otherwise the controller closes
// it when the run ends. Clicks beside it do nothing.
Dialog {
    id: dialog

    required property UpdateController controller

    width: Math.min(420, (parent ? parent.width : 420) - 48)
    modal: true
    closePolicy: Popup.NoAutoClose
    title: controller.progressTitle

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ProgressBar {
            objectName: "updateProgressBar"
            Layout.fillWidth: true
            indeterminate: dialog.controller.progressValue < 0
            value: Math.max(0, dialog.controller.progressValue)
        }
        Label {
            objectName: "updateProgressMessage"
            Layout.fillWidth: true
            Layout.topMargin: 16
            text: dialog.controller.progressMessage
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "updateProgressLabel"
            Layout.fillWidth: true
            Layout.topMargin: 8
            text: dialog.controller.progressLabel
            font.pixelSize: 13
            opacity: 0.7
        }
        Label {
            objectName: "updateProgressNote"
            Layout.fillWidth: true
            Layout.topMargin: 8
            visible: text.length > 0
            text: dialog.controller.progressNote
            wrapMode: Text.Wrap
            font.pixelSize: 13
        }
        Label {
            objectName: "updateAttemptLabel"
            Layout.fillWidth: true
            Layout.topMargin: 8
            text: dialog.controller.attemptText
            font.pixelSize: 12
            opacity: 0.6
        }
    }

    // The keyboard is on "取消" while it can be pressed.
    onOpened: {
        if (cancelButton.visible)
            cancelButton.forceActiveFocus(Qt.TabFocusReason);
    }

    footer: DialogButtonBox {
        visible: dialog.controller.canCancel
        Button {
            id: cancelButton
            objectName: "updateCancelButton"
            text: "取消"
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
            onClicked: dialog.controller.cancelUpdate()
            Keys.onEscapePressed: dialog.controller.cancelUpdate()
            Keys.onReturnPressed: dialog.controller.cancelUpdate()
            Keys.onEnterPressed: dialog.controller.cancelUpdate()
        }
    }
}
