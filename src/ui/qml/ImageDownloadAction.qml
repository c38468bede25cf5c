pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qyv.Ui

// The download card under a generated image: a button that saves the image
// into the Downloads folder and, while it does, the progress of the save.
// Give it the image's url, fileName and mimeType, the alignment and the
// snack-bar host; set its width (the card is at most 280 wide and sits at
// the left or the right of that width).
Item {
    id: root

    property string url
    property string fileName
    property string mimeType
    // The image record from the message model; wins over the three above.
    property var image
    // Qt.AlignLeft or Qt.AlignRight: where the card sits across the width.
    property int alignment: Qt.AlignLeft
    property SnackBarHost snackBarHost: null
    // Where the picture's bytes may be kept, for when its address fails.
    property KeptImageSource keptImages: null

    // The control's state, for whoever needs to look inside.
    readonly property ImageDownloadActionState downloadState: actionState

    implicitWidth: 280
    implicitHeight: card.height

    ImageDownloadActionState {
        id: actionState
        url: root.url
        fileName: root.fileName
        mimeType: root.mimeType
        image: root.image
        snackBarHost: root.snackBarHost
        keptImages: root.keptImages
    }

    // The theme's card: raised by its elevation, with its corner radius.
    ElevationShadow {
        x: card.x
        y: card.y
        width: card.width
        height: card.height
        elevation: Theme.cardElevation
        cornerRadius: card.radius
        // Under the opaque card.
        hollow: true
    }

    Rectangle {
        id: card
        objectName: "downloadCard"
        width: Math.min(280, root.width)
        height: column.implicitHeight + 2 * column.anchors.margins
        x: (root.alignment & Qt.AlignRight) ? root.width - width : 0
        radius: Theme.cardRadius
        color: Theme.surface

        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.margins: 6
            spacing: 4

            RowLayout {
                Layout.fillWidth: true
                spacing: 0

                Button {
                    id: button
                    objectName: "downloadButton"
                    // Pressed by pointer: the message list around it is one stop of Tab.
                    focusPolicy: Qt.NoFocus
                    Layout.fillWidth: true
                    flat: true
                    enabled: !actionState.isDownloading
                    text: actionState.buttonText
                    topInset: 0
                    bottomInset: 0
                    implicitHeight: 40
                    onClicked: actionState.handleDownload()

                    contentItem: RowLayout {
                        spacing: 8

                        Item {
                            Layout.preferredWidth: 20
                            Layout.preferredHeight: 20
                            Layout.alignment: Qt.AlignVCenter

                            Icon {
                                objectName: "downloadIcon"
                                anchors.centerIn: parent
                                visible: !actionState.isDownloading
                                name: "download"
                                size: 20
                                color: button.enabled ? Theme.primary : Theme.onSurfaceVariant
                            }

                            // Made while a download runs: most cards never show it.
                            // (A file, not an inline component: Qt 6.4 refuses to
                            // make a bound inline component from a Loader.)
                            Loader {
                                anchors.fill: parent
                                active: actionState.isDownloading
                                Component.onCompleted: setSource(Qt.resolvedUrl("DownloadStateRing.qml"),
                                                                 { state: actionState })
                            }
                        }

                        Label {
                            Layout.alignment: Qt.AlignVCenter
                            text: button.text
                            font.pixelSize: 14
                            font.weight: Font.Medium
                            color: button.enabled ? Theme.primary : Theme.onSurfaceVariant
                            elide: Text.ElideRight
                        }

                        Item {
                            Layout.fillWidth: true
                        }
                    }
                }

                // Stops the save and removes what it wrote so far.
                Button {
                    objectName: "downloadCancelButton"
                    // Pressed by pointer: the message list around it is one stop of Tab.
                    focusPolicy: Qt.NoFocus
                    visible: actionState.isDownloading
                    flat: true
                    text: "取消"
                    topInset: 0
                    bottomInset: 0
                    implicitHeight: 40
                    Accessible.name: "取消下载"
                    onClicked: actionState.cancelDownload()
                }
            }

            // The progress of a download, made while it shows.
            Loader {
                Layout.fillWidth: true
                active: actionState.isDownloading && actionState.hasProgress
                visible: active
                Component.onCompleted: setSource(Qt.resolvedUrl("DownloadProgressLines.qml"), { state: actionState })
            }
        }
    }
}
