pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Window
import Qyv.Ui
import Qyv.Conversation

// A generated picture loaded from its address through the shared on-disk
// cache, from the history's kept file once it is kept, or, for a picture
// that came inside the reply, from memory through its inlineSource. While it
// loads (or while the history fetches it) a grey box with a spinner stands in
// its place; a failure shows the error box. Only http and https addresses are
// fetched; any other address without an inline source or kept file shows the
// error box without anything being read.
Item {
    id: root

    required property string url
    // image://attachments/<id> for a picture held in memory; empty otherwise.
    property url inlineSource
    // The picture's record; with it, a restored inline picture is shown
    // through the preview of its kept file rather than decoded from memory.
    property var record: null
    // The width the bubble leaves for the picture.
    property real availableWidth: 350
    // The largest the picture is shown (see ChatLayout.pictureLimits).
    property size limits: Qt.size(ChatLayout.imageMaxWidth, ChatLayout.imageMaxHeight)
    readonly property size fittedLimits: Qt.size(Math.min(root.availableWidth, root.limits.width), root.limits.height)
    // The kept pictures; without it the address is loaded as it is.
    property ChatHistory history: null
    // The view sits in the list's pool: nothing is shown and no fade runs.
    // Taken out again (with a new address, maybe), the picture is shown as
    // in a new view.
    property bool pooled: false
    // Whether changes fade; not while the view is pooled or taken out.
    property bool fades: true

    readonly property bool hasInline: root.inlineSource.toString().length > 0
    // Counts the history's news of this picture (see pictureChanged), so
    // that a fetch of another picture leaves this one's bindings be.
    property int revision: 0
    readonly property url inlinePreview: root.hasInline && root.history !== null && root.record
        ? (root.history.pictureRevision, root.history.inlinePreviewSource(root.record)) : ""
    // Set once the history has been told the picture is shown, so that the
    // view never starts a fetch of its own beside the history's.
    property bool shown: false
    readonly property bool pending: !root.hasInline && root.history !== null
        && (root.history.pictureRevision, root.revision, !root.shown || root.history.isPicturePending(root.url))
    readonly property url source: root.hasInline
        ? (root.inlinePreview.toString().length > 0 ? root.inlinePreview : root.inlineSource)
        : root.history === null ? NetworkImages.sourceFor(root.url)
        : (root.history.pictureRevision, root.revision, root.shown ? root.history.previewSource(root.url) : "")
    readonly property bool ready: image.status === Image.Ready
    readonly property bool failed: !root.pending
        && (root.source.toString().length === 0 || image.status === Image.Error)

    function show() {
        if (root.history !== null)
            root.history.pictureShown(root.url);
        root.shown = true;
    }

    Connections {
        target: root.history
        function onPictureChanged(url: string) {
            if (url === root.url)
                ++root.revision;
        }
    }

    Component.onCompleted: {
        if (!root.pooled)
            root.show();
    }
    // A picture shown from the bytes just fetched is kept once it is drawn.
    onReadyChanged: {
        if (root.ready && root.history !== null && !root.hasInline)
            root.history.pictureReady(root.url, root.Window.window);
    }
    onPooledChanged: {
        root.fades = false;
        if (root.pooled) {
            root.shown = false;
            return;
        }
        root.show();
        root.fades = true;
    }
    // The placeholder and the error box: 240 high under the smallest limits.
    readonly property size boxSize: Qt.size(root.fittedLimits.width, root.limits.height * 0.8)
    // Qt divides the size of a picture from an image provider (image:, the
    // inline pictures) by the screen's pixel ratio; the frame is made from
    // the picture's own pixels.
    readonly property real reportedScale: root.source.toString().startsWith("image:") ? Screen.devicePixelRatio : 1
    readonly property size pictureSize: ChatLayout.fitWithin(
        Qt.size(image.implicitWidth * root.reportedScale, image.implicitHeight * root.reportedScale),
        root.fittedLimits)

    implicitWidth: root.ready ? root.pictureSize.width : root.boxSize.width
    implicitHeight: root.ready ? root.pictureSize.height : root.boxSize.height

    Image {
        id: image
        objectName: "networkImage"
        anchors.fill: parent
        source: root.source
        asynchronous: true
        // The item has the picture's own proportions, so stretching covers
        // it exactly; the cropping fill modes would also scale small
        // pictures up to sourceSize.
        fillMode: Image.Stretch
        // Decode no more pixels than the frame can show.
        sourceSize: Qt.size(root.limits.width * Screen.devicePixelRatio,
                            root.limits.height * Screen.devicePixelRatio)
        // Drawn by the rounded view below.
        visible: false

        onStatusChanged: {
            // Bytes that do not decode must not be served from the cache on
            // the next start.
            if (image.status === Image.Error && root.inlineSource.toString().length === 0)
                NetworkImages.forget(root.url);
        }
    }

    RoundedPicture {
        anchors.fill: parent
        source: image
        visible: opacity > 0
        opacity: root.ready ? 1 : 0
        Behavior on opacity {
            enabled: root.fades
            NumberAnimation { duration: 300; easing.type: Easing.InCubic }
        }
    }

    Rectangle {
        id: placeholder
        objectName: "picturePlaceholder"
        anchors.fill: parent
        radius: 16
        color: Theme.grey200
        visible: opacity > 0 && !root.failed
        opacity: root.ready ? 0 : 1
        Behavior on opacity {
            enabled: root.fades
            NumberAnimation { duration: 1000; easing.type: Easing.OutCubic }
        }

        Spinner {
            anchors.centerIn: parent
            width: 32
            height: 32
            strokeWidth: 2
            color: Theme.grey500
            running: placeholder.visible && !root.pooled
        }
    }

    Rectangle {
        id: errorBox
        objectName: "pictureError"
        anchors.fill: parent
        radius: 16
        color: Theme.grey200
        visible: root.failed

        Column {
            anchors.centerIn: parent
            spacing: 8

            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "broken_image"
                size: 48
                color: Theme.grey500
            }
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "无法加载图片"
                font.pixelSize: 14
                color: Theme.grey600
            }
        }
    }
}
