pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Controls.Material
import Qyv.Ui
import Qyv.Conversation

// One message: the avatar on the author's side and a column with the option
// summary, the text box, the reference pictures and the generated pictures,
// each generated picture with its download control. The user's messages sit
// on the right, the application's on the left. It keeps no state.
Item {
    id: root

    required property string text
    required property bool isUser
    required property string aspectRatio
    required property bool hasImages
    required property var localImages
    required property var generatedImages
    // The relay profile and the model the message went out with; empty for
    // messages kept before they were recorded (the list's bubbles require
    // them).
    property string profileName: ""
    property string modelName: ""
    // The message's identity: names its pictures to the picture tools (the
    // list's bubbles require it).
    property double timestamp: 0
    // The screen's state, for the picture and text actions.
    property ChatScreenState chat: null
    // Where the downloads tell their outcome.
    property SnackBarHost snackBarHost: null
    // The kept pictures: where generated pictures are shown and saved from
    // once their addresses fail.
    property ChatHistory history: null
    // A failed or stopped reply offers "重试"; enabled while nothing runs.
    property bool retryOffered: false
    property bool retryEnabled: true
    // A failure a gateway most likely caused also offers "开启流式接收"
    // while streaming is off.
    property bool streamingOffered: false
    // The list keeps this view in its pool, out of sight, to reuse it for
    // another row: its menus close and its pictures let go of what they
    // show and stop their spinners. Taken out again, it shows its new row
    // as a new view would.
    property bool pooled: false
    // The part of the bubble that the list shows or is about to show, from
    // shownTop (in the bubble's own coordinates) for shownHeight: a
    // generated picture's views are built when it first comes into that
    // part (a reply of 64 pictures builds the few on screen), and then kept.
    // Outside a list everything is built. A move of the part changes
    // shownTop alone, so no glimpse of a part with its old end and its new
    // top (everything between a jump's two places) builds anything.
    property real shownTop: -Infinity
    property real shownHeight: Infinity

    // "重试" was pressed.
    signal retryRequested()
    // "开启流式接收" was pressed.
    signal streamingRequested()
    // The failure's own action was pressed (a FailureActions.Action).
    signal failureActionRequested(int action)

    readonly property real contentWidth: Math.max(0, root.width - 40 - 12)
    // The largest a picture of the bubble is shown (see
    // ChatLayout.pictureLimits); never wider than the content column.
    property size pictureLimits: Qt.size(ChatLayout.imageMaxWidth, ChatLayout.imageMaxHeight)
    readonly property size fittedLimits: Qt.size(Math.min(root.contentWidth, root.pictureLimits.width),
                                                 root.pictureLimits.height)
    // A picture was clicked: the screen opens it in the viewer.
    signal pictureOpened(bool generated, int index)

    readonly property int sideAlignment: root.isUser ? Qt.AlignRight : Qt.AlignLeft

    implicitHeight: row.implicitHeight + 16

    // The entries that came near are built in the next turn of the event
    // loop if they are still near then: while the list lays a bubble out
    // (its first height, its place before the rows above it are measured)
    // it glimpses parts of itself that never come into view.
    Timer {
        id: buildCheck
        interval: 0
        onTriggered: {
            for (let i = 0; i < generatedRepeater.count; ++i) {
                const entry = generatedRepeater.itemAt(i);
                if (entry && entry.near && !root.pooled)
                    entry.built = true;
            }
        }
    }
    // A view taken out of the pool for another row looks again.
    Connections {
        target: root
        function onPooledChanged() {
            if (!root.pooled)
                buildCheck.start();
        }
    }

    // x of a child of the content column: flush with the author's side.
    function sideX(childWidth: real): real {
        return root.isUser ? root.contentWidth - childWidth : 0;
    }

    Row {
        id: row
        y: 8
        width: root.width
        spacing: 12
        layoutDirection: root.isUser ? Qt.RightToLeft : Qt.LeftToRight

        Item {
            id: avatar
            objectName: "avatar"
            width: 40
            height: 40

            SoftShadow {
                anchors.fill: parent
                offsetY: 2
                blur: 8
                cornerRadius: 20
                color: Qt.rgba(0, 0, 0, 0.10)
                // Under the opaque disc.
                hollow: true
            }
            Rectangle {
                anchors.fill: parent
                radius: 20
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: root.isUser ? Theme.blue400 : Theme.grey400 }
                    GradientStop { position: 1; color: root.isUser ? Theme.purple400 : Theme.grey600 }
                }
            }
            Icon {
                anchors.centerIn: parent
                name: root.isUser ? "person" : "smart_toy"
                size: 20
                color: "white"
            }
        }

        Column {
            id: contentColumn
            objectName: "bubbleContent"
            width: root.contentWidth

            MessageOptionSummary {
                objectName: "optionSummary"
                width: contentColumn.width
                aspectRatio: root.aspectRatio
                isUser: root.isUser
                profileName: root.profileName
                modelName: root.modelName
            }
            Item { width: 1; height: 8 }

            Item {
                id: textBox
                objectName: "textBox"
                visible: root.text.length > 0
                x: root.sideX(width)
                width: Math.min(label.implicitWidth + 32, contentColumn.width)
                height: visible ? label.height + 24 : 0

                readonly property color fill: root.isUser ? Theme.primaryContainer : Theme.surfaceVariant

                SoftShadow {
                    anchors.fill: parent
                    offsetY: 2
                    blur: 6
                    cornerRadius: 18
                    color: Qt.rgba(0, 0, 0, 0.08)
                    // Under the opaque box.
                    hollow: true
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 18
                    color: textBox.fill
                }
                // The corner on the avatar's side is nearly square.
                // Placed by x, not by anchors: a view reused for a message of
                // the other side would keep the old anchor's stretch.
                Rectangle {
                    objectName: "bubbleCorner"
                    x: root.isUser ? parent.width - width : 0
                    y: parent.height - height
                    width: 18
                    height: 18
                    radius: 4
                    color: textBox.fill
                }
                MessageText {
                    id: label
                    objectName: "messageText"
                    x: 16
                    y: 12
                    width: textBox.width - 32
                    text: root.text
                    color: root.isUser ? Theme.onPrimaryContainer : Theme.onSurfaceVariant
                    onCopyRequested: text => root.chat.copyText(text)
                    pooled: root.pooled
                }
            }

            // Made only under a reply that offers it; as wide as the button.
            Item { width: 1; height: 8; visible: root.retryOffered }
            Row {
                visible: root.retryOffered
                x: root.sideX(width)
                spacing: 4
                Loader {
                    id: retryLoader
                    objectName: "retryArea"
                    active: root.retryOffered
                    visible: active
                    source: "RetryButton.qml"
                }
                Loader {
                    id: streamingLoader
                    objectName: "streamingArea"
                    active: root.retryOffered && root.streamingOffered
                    visible: active
                    source: "StreamingButton.qml"
                }
            }
            Binding {
                target: retryLoader.item
                when: retryLoader.item !== null
                property: "enabled"
                value: root.retryEnabled
            }
            Connections {
                target: retryLoader.item
                function onClicked() { root.retryRequested(); }
            }
            Connections {
                target: streamingLoader.item
                function onClicked() { root.streamingRequested(); }
            }
            // What the failure asks for besides a retry (the key, a later
            // retry, the address), under "重试".
            Loader {
                id: failureActionLoader
                objectName: "failureActionArea"
                readonly property int action: root.retryOffered ? FailureActions.actionCodeFor(root.text) : 0
                active: action !== 0
                visible: active
                x: root.sideX(width)
                source: "FailureActionButton.qml"
            }
            Binding {
                target: failureActionLoader.item
                when: failureActionLoader.item !== null
                property: "text"
                value: FailureActions.labelFor(root.text)
            }
            Connections {
                target: failureActionLoader.item
                function onClicked() { root.failureActionRequested(failureActionLoader.action); }
            }

            Item { width: 1; height: 12; visible: root.hasImages }

            // One reference picture: a frame of its own proportions.
            Repeater {
                model: root.localImages.length === 1 ? root.localImages : []

                Column {
                    id: localEntry
                    required property url modelData
                    required property int index
                    width: contentColumn.width

                    DeletedPicture {
                        visible: localEntry.modelData.toString().length === 0
                        width: root.fittedLimits.width
                        height: visible ? 120 : 0
                        x: root.sideX(width)
                    }
                    ChatImageFrame {
                        objectName: "localImageFrame"
                        visible: localEntry.modelData.toString().length > 0
                        x: root.sideX(width)
                        // Qt divides an image: source's size by the screen's
                        // pixel ratio; the frame is made from the picture's
                        // own pixels.
                        readonly property size fitted: ChatLayout.fitWithin(
                            Qt.size(localPicture.implicitWidth * Screen.devicePixelRatio,
                                    localPicture.implicitHeight * Screen.devicePixelRatio),
                            root.fittedLimits)
                        width: fitted.width
                        height: fitted.height

                        Image {
                            id: localPicture
                            anchors.fill: parent
                            source: localEntry.modelData
                            // Proportions are the picture's own: stretching covers
                            // the frame exactly and never scales a small picture up.
                            // Twice the frame: a picture up to that size is
                            // decoded whole, so its frame has its exact
                            // proportions; at a pixel ratio of 2 it is sharp.
                            sourceSize: Qt.size(root.pictureLimits.width * 2, root.pictureLimits.height * 2)
                            fillMode: Image.Stretch
                            asynchronous: true
                            // Drawn by the rounded view below.
                            visible: false
                        }
                        RoundedPicture {
                            anchors.fill: parent
                            source: localPicture
                        }
                        PictureTapArea {
                            objectName: "localPictureTapArea"
                            anchors.fill: parent
                            canDownload: false
                            pooled: root.pooled
                            onOpenRequested: root.pictureOpened(false, localEntry.index)
                            onCopyRequested: root.chat.copyPicture(root.timestamp, false, localEntry.index)
                            onReferenceRequested: root.chat.useAsReference(root.timestamp, false, localEntry.index)
                        }
                    }
                    Item { width: 1; height: 8 }
                }
            }

            // Several: a row of numbered square thumbnails, in the order
            // they went into the request.
            Flow {
                id: localFlow
                readonly property int thumbSize: 96
                visible: root.localImages.length > 1
                width: Math.min(contentColumn.width, root.localImages.length * (thumbSize + spacing) - spacing)
                x: root.sideX(width)
                spacing: 8

                Repeater {
                    model: root.localImages.length > 1 ? root.localImages : []

                    ChatImageFrame {
                        id: thumbEntry
                        required property url modelData
                        required property int index
                        objectName: "localImageFrame"
                        width: localFlow.thumbSize
                        height: localFlow.thumbSize

                        DeletedPicture {
                            anchors.fill: parent
                            visible: thumbEntry.modelData.toString().length === 0
                            radius: 16
                        }
                        Image {
                            id: thumbPicture
                            anchors.fill: parent
                            source: thumbEntry.modelData
                            sourceSize: Qt.size(192, 192)
                            fillMode: Image.PreserveAspectCrop
                            asynchronous: true
                            visible: false
                        }
                        RoundedPicture {
                            anchors.fill: parent
                            source: thumbPicture
                            cropToFill: true
                            visible: thumbPicture.status === Image.Ready
                        }
                        Rectangle {
                            x: 6
                            y: parent.height - height - 6
                            width: thumbBadge.implicitWidth + 10
                            height: thumbBadge.implicitHeight + 2
                            radius: height / 2
                            color: Qt.rgba(0, 0, 0, 0.55)
                            Label {
                                id: thumbBadge
                                objectName: "localImageLabel"
                                anchors.centerIn: parent
                                text: "图" + (thumbEntry.index + 1)
                                color: "white"
                                font.pixelSize: 11
                                font.weight: Font.DemiBold
                            }
                        }
                        PictureTapArea {
                            objectName: "localPictureTapArea"
                            anchors.fill: parent
                            canDownload: false
                            pooled: root.pooled
                            onOpenRequested: root.pictureOpened(false, thumbEntry.index)
                            onCopyRequested: root.chat.copyPicture(root.timestamp, false, thumbEntry.index)
                            onReferenceRequested: root.chat.useAsReference(root.timestamp, false, thumbEntry.index)
                        }
                    }
                }
            }
            Item { width: 1; height: 8; visible: root.localImages.length > 1 }

            // Counted rather than listed: a view reused for another row with
            // as many pictures keeps its picture views and points them at
            // the new pictures instead of building them again.
            Repeater {
                id: generatedRepeater
                model: root.generatedImages.length

                Column {
                    id: generatedEntry
                    required property int index
                    readonly property var modelData: root.generatedImages[generatedEntry.index] ?? ({})
                    width: contentColumn.width

                    readonly property bool deleted: generatedEntry.modelData.deleted ?? false

                    // Built once the entry, laid out in its place (y > 0:
                    // the column has placed it after the text), comes near
                    // the part of the list on screen.
                    property bool built: false
                    readonly property bool near: {
                        if (generatedEntry.y <= 0 || generatedEntry.height <= 0)
                            return false;
                        const top = row.y + contentColumn.y + generatedEntry.y;
                        const shownBottom = root.shownHeight === Infinity ? Infinity
                                                                          : root.shownTop + root.shownHeight;
                        return top < shownBottom && top + generatedEntry.height > root.shownTop;
                    }
                    onNearChanged: if (near && !built) buildCheck.start()
                    Component.onCompleted: {
                        if (near && root.shownHeight === Infinity)
                            built = true;
                        else if (near)
                            buildCheck.start();
                    }

                    Loader {
                        width: generatedEntry.width
                        // Until it is built and its picture has a size: the
                        // size of a picture still loading and its download
                        // card (an entry of no height for a moment would
                        // bring the next ones near and build them all).
                        height: item && item.implicitHeight > 8 + 52 ? item.implicitHeight : 240 + 8 + 52
                        active: generatedEntry.built
                        // A file of its own: Qt 6.4 does not make a bound inline
                        // component from a Loader.
                        Component.onCompleted: setSource(Qt.resolvedUrl("GeneratedPicture.qml"),
                                                         { bubble: root, entry: generatedEntry })
                    }
                }
            }
        }
    }
}
