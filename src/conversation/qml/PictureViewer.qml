pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Window
import Qyv.Ui
import Qyv.Conversation

// The picture viewer over the whole window: the picture fitted, zoomed by
// the wheel, a pinch, the bar's buttons or + and - about the pointer, panned
// by dragging, switched between fitted and 100 % by a double click; ← and →
// walk through the conversation's pictures; Esc or a click beside the
// picture closes it. The arithmetic is PictureZoom's; which picture, and
// what the bar says, is PictureViewerState's.
Popup {
    id: root

    required property ChatScreenState chat
    readonly property PictureViewerState viewer: viewerState
    readonly property PictureZoom zoom: zoomState

    parent: Overlay.overlay
    x: 0
    y: 0
    width: root.parent ? root.parent.width : 0
    height: root.parent ? root.parent.height : 0
    padding: 0
    modal: true
    dim: false
    focus: true
    closePolicy: Popup.CloseOnEscape

    // Opens the viewer on one picture of the conversation.
    function openPicture(timestamp: double, generated: bool, index: int) {
        if (viewerState.open(timestamp, generated, index)) {
            zoomState.fit();
            root.open();
        }
    }
    function showNext() {
        viewerState.next();
        zoomState.fit();
    }
    function showPrevious() {
        viewerState.previous();
        zoomState.fit();
    }
    // Whether a point of the viewport lies on the picture.
    function onPicture(px: real, py: real): bool {
        return px >= zoomState.x && px <= zoomState.x + zoomState.width
            && py >= zoomState.y && py <= zoomState.y + zoomState.height;
    }

    onClosed: viewerState.close()

    PictureViewerState {
        id: viewerState
        chat: root.chat
        // The picture left the conversation (cleared, another one opened).
        onCurrentChanged: {
            if (!viewerState.isOpen && root.opened)
                root.close();
        }
    }

    PictureZoom {
        id: zoomState
        imageSize: picture.status === Image.Ready ? picture.sourceSize : Qt.size(0, 0)
        viewportSize: Qt.size(viewport.width, viewport.height)
        devicePixelRatio: Screen.devicePixelRatio
    }

    // The save behind the bar's "下载": the download control's own flow.
    ImageDownloadActionState {
        id: saving
        image: viewerState.image
        snackBarHost: root.chat.snackBarHost
        keptImages: root.chat.history
    }

    background: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.9)
    }

    contentItem: FocusScope {
        objectName: "pictureViewer"
        focus: true
        Accessible.role: Accessible.Dialog
        Accessible.name: "图片查看器"

        Keys.onLeftPressed: root.showPrevious()
        Keys.onRightPressed: root.showNext()
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Plus || event.key === Qt.Key_Equal) {
                zoomState.zoomIn();
            } else if (event.key === Qt.Key_Minus) {
                zoomState.zoomOut();
            } else if (event.key === Qt.Key_0) {
                zoomState.toggleAt(Qt.point(viewport.width / 2, viewport.height / 2));
            } else {
                return;
            }
            event.accepted = true;
        }

        Item {
            id: viewport
            objectName: "viewerViewport"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: bar.top
            clip: true

            Image {
                id: picture
                objectName: "viewerImage"
                source: viewerState.source
                asynchronous: true
                autoTransform: true
                smooth: true
                mipmap: true
                fillMode: Image.Stretch
                x: zoomState.x
                y: zoomState.y
                width: zoomState.width
                height: zoomState.height
            }

            BusyIndicator {
                objectName: "viewerBusy"
                anchors.centerIn: parent
                running: root.opened && (picture.status === Image.Loading
                                         || viewerState.source.toString().length === 0)
                visible: running
            }

            Label {
                objectName: "viewerError"
                anchors.centerIn: parent
                visible: picture.status === Image.Error
                text: "无法加载图片"
                color: Qt.rgba(1, 1, 1, 0.8)
                font.pixelSize: 14
            }

            MouseArea {
                id: pointer
                anchors.fill: parent
                property point last
                property bool moved: false
                cursorShape: zoomState.isFitted ? Qt.ArrowCursor
                                                : (pointer.pressed ? Qt.ClosedHandCursor : Qt.OpenHandCursor)

                onPressed: mouse => {
                    pointer.last = Qt.point(mouse.x, mouse.y);
                    pointer.moved = false;
                }
                onPositionChanged: mouse => {
                    const dx = mouse.x - pointer.last.x;
                    const dy = mouse.y - pointer.last.y;
                    if (!pointer.moved && Math.hypot(dx, dy) < Qt.styleHints.startDragDistance)
                        return;
                    pointer.moved = true;
                    zoomState.panBy(dx, dy);
                    pointer.last = Qt.point(mouse.x, mouse.y);
                }
                onClicked: mouse => {
                    if (!pointer.moved && !root.onPicture(mouse.x, mouse.y))
                        root.close();
                }
                onDoubleClicked: mouse => {
                    if (root.onPicture(mouse.x, mouse.y))
                        zoomState.toggleAt(Qt.point(mouse.x, mouse.y));
                }
                onWheel: wheel => {
                    // One notch (120) zooms by about a fifth.
                    zoomState.zoomAt(Math.pow(2, wheel.angleDelta.y / 480), Qt.point(wheel.x, wheel.y));
                }
            }

            PinchHandler {
                id: pinch
                target: null
                property real lastScale: 1
                onActiveChanged: pinch.lastScale = 1
                onUpdated: {
                    const factor = pinch.activeScale / pinch.lastScale;
                    pinch.lastScale = pinch.activeScale;
                    zoomState.zoomAt(factor, pinch.centroid.position);
                }
            }
        }

        PictureViewerBar {
            id: bar
            objectName: "pictureViewerBar"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            viewer: viewerState
            zoom: zoomState
            download: saving
            pixelSize: picture.status === Image.Ready ? picture.sourceSize : Qt.size(0, 0)
            onPreviousRequested: root.showPrevious()
            onNextRequested: root.showNext()
            onCloseRequested: root.close()
        }
    }
}
