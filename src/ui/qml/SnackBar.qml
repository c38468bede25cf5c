pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Qyv.Ui

// The screen's one snack bar: a short notice at the bottom. Showing a notice
// hides the one on screen at once; each stays for four seconds.
Item {
    id: root

    // How long a notice stays, the toolkit's standard four seconds.
    property int displayTime: 4000
    readonly property bool shown: bar.visible && root.text.length > 0
    property string text: ""
    // The notice's one action, as a button at its end: its text, and what
    // it runs. A notice without one has none.
    property string actionText: ""
    property var action: null

    function show(message: string, actionText, action) {
        // A notice that arrives while the previous one fades out must not
        // be hidden by the end of that fade.
        exit.stop();
        root.text = message;
        root.actionText = actionText ?? "";
        root.action = action ?? null;
        bar.visible = true;
        bar.opacity = 0;
        enter.restart();
        timer.restart();
    }

    function dismiss() {
        timer.stop();
        exit.restart();
    }

    implicitHeight: bar.height

    Rectangle {
        id: bar
        objectName: "snackBar"
        visible: false
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        width: Math.min(root.width, Math.max(344, label.implicitWidth + 32 + actionButton.spaceTaken))
        height: Math.max(48, label.implicitHeight + 28)
        radius: 4
        color: "#322F35"

        Label {
            id: label
            objectName: "snackBarText"
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16 + actionButton.spaceTaken
            verticalAlignment: Text.AlignVCenter
            text: root.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: "#F5EFF7"
        }

        Button {
            id: actionButton
            objectName: "snackBarAction"
            readonly property real spaceTaken: visible ? implicitWidth + 8 : 0
            visible: root.actionText.length > 0
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            flat: true
            text: root.actionText
            // The inverse primary of a dark notice.
            Material.foreground: "#D0BCFF"
            onClicked: {
                const action = root.action;
                root.dismiss();
                if (action)
                    action();
            }
        }
    }

    NumberAnimation {
        id: enter
        target: bar
        property: "opacity"
        to: 1
        duration: 150
        easing.type: Easing.OutQuad
    }

    SequentialAnimation {
        id: exit
        objectName: "snackBarExit"
        NumberAnimation { target: bar; property: "opacity"; to: 0; duration: 150; easing.type: Easing.InQuad }
        ScriptAction { script: { bar.visible = false; root.text = ""; root.actionText = ""; root.action = null; } }
    }

    Timer {
        id: timer
        interval: root.displayTime
        onTriggered: root.dismiss()
    }
}
