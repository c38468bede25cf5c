pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Layouts
import Qyv.Update

// The update dialogs over the chat screen: the offer, the progress of a run,
// and its result or failure. The controller decides when each opens.
Item {
    id: root

    required property UpdateController controller
    // The shape of the raised "下载更新" button; the window passes the
    // theme's.
    property int raisedButtonRadius: 12
    property int raisedButtonElevation: 2

    // Dialogs sit in the window's overlay, centred, above everything.
    readonly property Item overlayParent: Overlay.overlay

    // What the controller asks for, also callable by whoever made these
    // dialogs in answer to the request (the root window makes them at the
    // controller's first request).
    function showOffer(version: string, releaseNotes: string, isForced: bool) {
        offerDialog.version = version;
        offerDialog.releaseNotes = releaseNotes;
        offerDialog.isForced = isForced;
        offerDialog.open();
    }
    function showResult(title: string, message: string) {
        resultDialog.title = title;
        resultDialog.message = message;
        resultDialog.open();
    }
    function showError(message: string) {
        errorDialog.message = message;
        errorDialog.open();
    }
    function showProgress() {
        if (root.controller.progressVisible)
            progressDialog.open();
        else
            progressDialog.close();
    }
    Component.onCompleted: {
        if (root.controller.progressVisible)
            progressDialog.open();
    }

    Connections {
        target: root.controller

        function onUpdateOffered(version: string, releaseNotes: string, isForced: bool, downloadUrl: string) {
            root.showOffer(version, releaseNotes, isForced);
        }
        function onResultDialogRequested(title: string, message: string) {
            root.showResult(title, message);
        }
        function onErrorDialogRequested(message: string) {
            root.showError(message);
        }
        function onProgressVisibleChanged() { root.showProgress(); }
    }

    Dialog {
        id: offerDialog
        objectName: "updateOfferDialog"

        property string version
        property string releaseNotes
        property bool isForced

        parent: root.overlayParent
        anchors.centerIn: parent
        width: Math.min(440, (parent ? parent.width : 440) - 48)
        modal: true
        title: "🎉 发现新版本"
        closePolicy: isForced ? Popup.NoAutoClose : (Popup.CloseOnEscape | Popup.CloseOnPressOutside)
        // Enter downloads.
        onOpened: downloadUpdateButton.forceActiveFocus(Qt.TabFocusReason)

        ColumnLayout {
            anchors.fill: parent
            spacing: 8

            Label {
                objectName: "offerVersionLabel"
                Layout.fillWidth: true
                text: "最新版本: " + offerDialog.version
                font.weight: Font.DemiBold
            }
            Label {
                Layout.fillWidth: true
                Layout.topMargin: 4
                text: "更新内容:"
            }
            ScrollView {
                objectName: "releaseNotesArea"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(notes.implicitHeight, 150)
                Layout.maximumHeight: 150
                clip: true
                contentWidth: availableWidth

                Label {
                    id: notes
                    objectName: "releaseNotesLabel"
                    width: parent ? parent.width : implicitWidth
                    text: offerDialog.releaseNotes
                    wrapMode: Text.Wrap
                }
            }
        }

        // One role for all three, so the box keeps them in this order.
        footer: DialogButtonBox {
            alignment: Qt.AlignRight

            Button {
                objectName: "laterButton"
                visible: !offerDialog.isForced
                text: "稍后提醒"
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
                onClicked: offerDialog.close()
            }
            Button {
                objectName: "openPageButton"
                text: "打开下载页"
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
                onClicked: {
                    offerDialog.close();
                    root.controller.openOfferedDownloadPage();
                }
            }
            Button {
                id: downloadUpdateButton
                objectName: "downloadButton"
                text: "下载更新"
                highlighted: true
                DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
                onClicked: {
                    offerDialog.close();
                    root.controller.downloadAndInstallUpdate();
                }
                Material.elevation: downloadUpdateButton.down ? 8 : root.raisedButtonElevation

                // The raised button of the application's theme.
                background: Rectangle {
                    objectName: "downloadButtonBackground"
                    implicitWidth: 64
                    implicitHeight: downloadUpdateButton.Material.buttonHeight
                    radius: root.raisedButtonRadius
                    color: downloadUpdateButton.enabled ? downloadUpdateButton.Material.highlightedButtonColor
                                                        : downloadUpdateButton.Material.buttonDisabledColor
                    layer.enabled: downloadUpdateButton.enabled
                    layer.effect: ElevationEffect {
                        elevation: downloadUpdateButton.Material.elevation
                    }

                    Ripple {
                        clipRadius: root.raisedButtonRadius
                        width: parent.width
                        height: parent.height
                        pressed: downloadUpdateButton.pressed
                        anchor: downloadUpdateButton
                        active: enabled && (downloadUpdateButton.down || downloadUpdateButton.visualFocus
                                            || downloadUpdateButton.hovered)
                        color: downloadUpdateButton.Material.rippleColor
                    }
                }
            }
        }
    }

    UpdateDownloadDialog {
        id: progressDialog
        objectName: "updateProgressDialog"
        parent: root.overlayParent
        anchors.centerIn: parent
        controller: root.controller
    }

    Dialog {
        id: resultDialog
        objectName: "updateResultDialog"

        property string message

        parent: root.overlayParent
        anchors.centerIn: parent
        width: Math.min(440, (parent ? parent.width : 440) - 48)
        modal: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        Label {
            objectName: "resultMessageLabel"
            width: parent.width
            text: resultDialog.message
            wrapMode: Text.Wrap
        }

        onOpened: resultOk.forceActiveFocus(Qt.TabFocusReason)
        footer: DialogButtonBox {
            Button {
                id: resultOk
                text: "知道了"
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
    }

    Dialog {
        id: errorDialog
        objectName: "updateErrorDialog"

        property string message

        parent: root.overlayParent
        anchors.centerIn: parent
        width: Math.min(440, (parent ? parent.width : 440) - 48)
        modal: true
        title: "❌ 更新失败"
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        Label {
            objectName: "errorMessageLabel"
            width: parent.width
            text: errorDialog.message
            wrapMode: Text.Wrap
        }

        onOpened: errorOk.forceActiveFocus(Qt.TabFocusReason)
        footer: DialogButtonBox {
            Button {
                id: errorOk
                text: "确定"
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
    }
}
