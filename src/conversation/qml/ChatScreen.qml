pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Shapes as Shapes
import Qyv.Ui
import Qyv.Conversation

// The chat screen: title bar, welcome card, busy row, message list and the
// composer with its options panel. It draws ChatScreenState and calls its
// verbs; it keeps no state of its own.
Page {
    id: root

    // The screen's state, for whoever hosts the screen.
    readonly property ChatScreenState chat: chatState

    background: Rectangle { color: Theme.surface }

    ChatScreenState {
        id: chatState
        onSnackBarRequested: text => snackBar.show(text)
        onScrollToEndRequested: scroller.requestAfterNextFrame()
        onImagePickRequested: root.openPicker()
    }

    Component.onDestruction: chatState.dispose()

    header: ToolBar {
        id: titleBar
        objectName: "titleBar"
        Material.background: Theme.surface
        Material.foreground: Theme.onSurface
        Material.elevation: 0
        implicitHeight: 64

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 8
            spacing: 12

            Rectangle {
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
                radius: 8
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Theme.blue500 }
                    GradientStop { position: 1; color: Theme.purple500 }
                }
                Icon {
                    anchors.centerIn: parent
                    name: "smart_toy"
                    size: 20
                    color: "white"
                }
            }
            Label {
                id: productName
                objectName: "productName"
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                Layout.minimumWidth: 0
                text: "Qyv_Tamblor"
                elide: Text.ElideRight
                font.pixelSize: 18
                font.weight: Font.DemiBold
                color: Theme.onSurface
            }
            Rectangle {
                objectName: "versionBadge"
                Layout.preferredWidth: badgeLabel.implicitWidth + 16
                Layout.minimumWidth: badgeLabel.implicitWidth + 16
                Layout.preferredHeight: badgeLabel.implicitHeight + 6
                radius: height / 2
                color: ChatLayout.alpha(Theme.primaryContainer, 0.8)
                Label {
                    id: badgeLabel
                    anchors.centerIn: parent
                    text: chatState.versionBadge
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: Theme.onPrimaryContainer
                }
            }
            Item { Layout.fillWidth: true }
            ToolButton {
                objectName: "clearButton"
                enabled: chatState.messages.count > 0
                icon.source: "qrc:/icons/delete_sweep_rounded.svg"
                icon.color: enabled ? Theme.primary : ChatLayout.alpha(Theme.onSurface, 0.38)
                icon.width: 24
                icon.height: 24
                ToolTip.visible: hovered
                ToolTip.text: "清空聊天"
                onClicked: chatState.clearMessages()
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            id: welcomeCard
            objectName: "welcomeCard"
            visible: chatState.messages.count === 0
            Layout.fillWidth: true
            Layout.margins: 16
            Layout.bottomMargin: 0
            implicitHeight: welcomeColumn.implicitHeight + 48

            // The card's fill: a rounded rectangle with a diagonal gradient,
            // drawn as a shape (no offscreen effect pass at start-up).
            Shapes.Shape {
                id: welcomeShape
                anchors.fill: parent
                readonly property real r: 20
                Shapes.ShapePath {
                    strokeWidth: -1
                    fillGradient: Shapes.LinearGradient {
                        x1: 0
                        y1: 0
                        x2: welcomeShape.width
                        y2: welcomeShape.height
                        GradientStop { position: 0; color: ChatLayout.alpha(Theme.primaryContainer, 0.3) }
                        GradientStop { position: 1; color: ChatLayout.alpha(Theme.secondaryContainer, 0.3) }
                    }
                    startX: welcomeShape.r
                    startY: 0
                    PathLine { x: welcomeShape.width - welcomeShape.r; y: 0 }
                    PathArc { x: welcomeShape.width; y: welcomeShape.r; radiusX: welcomeShape.r; radiusY: welcomeShape.r }
                    PathLine { x: welcomeShape.width; y: welcomeShape.height - welcomeShape.r }
                    PathArc { x: welcomeShape.width - welcomeShape.r; y: welcomeShape.height; radiusX: welcomeShape.r; radiusY: welcomeShape.r }
                    PathLine { x: welcomeShape.r; y: welcomeShape.height }
                    PathArc { x: 0; y: welcomeShape.height - welcomeShape.r; radiusX: welcomeShape.r; radiusY: welcomeShape.r }
                    PathLine { x: 0; y: welcomeShape.r }
                    PathArc { x: welcomeShape.r; y: 0; radiusX: welcomeShape.r; radiusY: welcomeShape.r }
                }
            }
            Rectangle {
                anchors.fill: parent
                radius: 20
                color: "transparent"
                border.width: 1
                border.color: ChatLayout.alpha(Theme.outlineVariant, 0.6)
            }
            ColumnLayout {
                id: welcomeColumn
                anchors.centerIn: parent
                width: parent.width - 48
                spacing: 12

                Icon {
                    Layout.alignment: Qt.AlignHCenter
                    name: "waving_hand_rounded"
                    size: 48
                    color: Theme.primary
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "欢迎使用 Qyv_Tamblor 试用版"
                    font.pixelSize: 20
                    font.weight: Font.DemiBold
                    color: Theme.onSurface
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "支持常规尺寸比例选择，价格统一 $0.08/张。当前仅支持图片生成。"
                    font.pixelSize: 14
                    lineHeight: 1.5
                    color: Theme.onSurfaceVariant
                }
            }
        }

        Rectangle {
            id: busyRow
            objectName: "busyRow"
            visible: chatState.isLoading
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            implicitHeight: busyContent.implicitHeight + 24
            radius: 16
            color: ChatLayout.alpha(Theme.primaryContainer, 0.3)
            border.width: 1
            border.color: ChatLayout.alpha(Theme.primary, 0.2)

            RowLayout {
                id: busyContent
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 12

                Spinner {
                    Layout.preferredWidth: 24
                    Layout.preferredHeight: 24
                    strokeWidth: 2
                    color: Theme.primary
                    running: busyRow.visible
                }
                Label {
                    Layout.fillWidth: true
                    text: "AI 正在生成图片..."
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    color: Theme.primary
                }
            }
        }

        ListView {
            id: messageList
            objectName: "messageList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: chatState.messages
            topMargin: 8
            bottomMargin: 8
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { }

            delegate: AnimatedMessageBubble {
                required property int index
                width: ListView.view.width - 32
                x: 16
                animate: ChatLayout.animatesAt(index, chatState.messages.count, chatState.isLoading)
                snackBarHost: chatState.snackBarHost
            }
        }

        Rectangle {
            objectName: "divider"
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.outlineVariant
        }

        Rectangle {
            id: composer
            objectName: "composer"
            Layout.fillWidth: true
            implicitHeight: composerColumn.implicitHeight + 32
            color: Theme.surface

            // The soft shadow cast upwards over the list.
            Rectangle {
                anchors.bottom: parent.top
                anchors.bottomMargin: 1
                width: parent.width
                height: 10
                gradient: Gradient {
                    GradientStop { position: 0; color: "transparent" }
                    GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.05) }
                }
            }

            ColumnLayout {
                id: composerColumn
                anchors.fill: parent
                anchors.margins: 16
                spacing: 12

                GenerationOptionsPanel {
                    objectName: "optionsPanel"
                    Layout.fillWidth: true
                    aspectRatio: chatState.aspectRatio
                    aspectRatios: chatState.supportedAspectRatios
                    priceLabel: chatState.priceLabel
                    interactive: !chatState.isLoading
                    onAspectRatioPicked: ratio => chatState.updateAspectRatio(ratio)
                }

                ComposerImagePreview {
                    objectName: "imagePreview"
                    visible: chatState.hasSelectedImage
                    Layout.fillWidth: true
                    source: chatState.selectedImageSource
                    name: chatState.selectedImageName
                    removable: !chatState.isLoading
                    onRemoveRequested: chatState.removeSelectedImage()
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12

                    Rectangle {
                        objectName: "pickButtonBox"
                        Layout.alignment: Qt.AlignBottom
                        Layout.preferredWidth: 48
                        Layout.preferredHeight: 48
                        radius: 24
                        color: chatState.hasSelectedImage ? ChatLayout.alpha(Theme.primaryContainer, 0.7)
                                                          : ChatLayout.alpha(Theme.surfaceVariant, 0.3)
                        border.width: 1
                        border.color: ChatLayout.alpha(Theme.outlineVariant, 0.6)

                        ToolButton {
                            id: pickButton
                            objectName: "pickButton"
                            anchors.centerIn: parent
                            enabled: !chatState.isLoading
                            readonly property string iconName: chatState.hasSelectedImage ? "image_rounded"
                                                                                          : "add_photo_alternate_outlined"
                            icon.source: "qrc:/icons/" + iconName + ".svg"
                            icon.color: enabled ? Theme.primary : ChatLayout.alpha(Theme.onSurface, 0.38)
                            icon.width: 24
                            icon.height: 24
                            ToolTip.visible: hovered
                            ToolTip.text: "选择图片"
                            onClicked: chatState.pickImage()
                        }
                    }

                    Rectangle {
                        objectName: "fieldBox"
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignBottom
                        implicitHeight: Math.max(48, field.implicitHeight + 4)
                        radius: 24
                        color: ChatLayout.alpha(Theme.surfaceVariant, 0.3)
                        border.width: 1
                        border.color: ChatLayout.alpha(Theme.outlineVariant, 0.6)

                        Icon {
                            id: fieldIcon
                            x: 16
                            y: 14
                            name: "chat_bubble_outline_rounded"
                            size: 20
                            color: Theme.primary
                            opacity: field.enabled ? 1 : 0.38
                        }

                        TextArea {
                            id: field
                            objectName: "composerField"
                            anchors.left: fieldIcon.right
                            anchors.leftMargin: 8
                            anchors.right: parent.right
                            anchors.rightMargin: 16
                            anchors.verticalCenter: parent.verticalCenter
                            enabled: !chatState.isLoading
                            wrapMode: TextEdit.Wrap
                            textFormat: TextEdit.PlainText
                            topPadding: 12
                            bottomPadding: 12
                            leftPadding: 0
                            rightPadding: 0
                            topInset: 0
                            bottomInset: 0
                            font.pixelSize: 16
                            background: null
                            placeholderText: chatState.hasSelectedImage ? "输入描述，结合参考图一起生成..."
                                                                         : "输入图片描述，例如：电影感海边日落、暖色调、超细节"
                            placeholderTextColor: ChatLayout.alpha(Theme.onSurfaceVariant, 0.6)

                            onTextChanged: chatState.text = text

                            Connections {
                                target: chatState
                                function onTextChanged() {
                                    if (field.text !== chatState.text)
                                        field.text = chatState.text;
                                }
                            }

                            function submit(event) {
                                // Shift+Enter breaks the line; an input method
                                // that is composing keeps its Enter.
                                if ((event.modifiers & Qt.ShiftModifier) || field.inputMethodComposing) {
                                    event.accepted = false;
                                    return;
                                }
                                event.accepted = true;
                                chatState.handleSend();
                            }
                            Keys.onReturnPressed: event => field.submit(event)
                            Keys.onEnterPressed: event => field.submit(event)
                        }
                    }

                    Item {
                        id: sendBox
                        objectName: "sendButtonBox"
                        Layout.alignment: Qt.AlignBottom
                        Layout.preferredWidth: chatState.isLoading ? 48 : 80
                        Layout.preferredHeight: 48
                        Behavior on Layout.preferredWidth { NumberAnimation { duration: 200; easing.type: Easing.Linear } }

                        // The soft coloured shadow under the button.
                        SoftShadow {
                            anchors.fill: sendFill
                            offsetY: 4
                            blur: 12
                            cornerRadius: sendFill.radius
                            color: ChatLayout.alpha(chatState.isLoading ? Theme.grey500 : Theme.blue500, 0.3)
                        }
                        Rectangle {
                            id: sendFill
                            anchors.fill: parent
                            radius: 24
                            gradient: Gradient {
                                orientation: Gradient.Horizontal
                                GradientStop { position: 0; color: chatState.isLoading ? Theme.grey400 : Theme.blue500 }
                                GradientStop { position: 1; color: chatState.isLoading ? Theme.grey500 : Theme.purple500 }
                            }
                        }

                        Button {
                            id: sendButton
                            objectName: "sendButton"
                            anchors.fill: parent
                            enabled: !chatState.isLoading
                            flat: true
                            padding: 0
                            topInset: 0
                            bottomInset: 0
                            leftInset: 0
                            rightInset: 0
                            implicitWidth: 48
                            implicitHeight: 48
                            onClicked: chatState.handleSend()

                            contentItem: Item {
                                Icon {
                                    objectName: "sendIcon"
                                    anchors.centerIn: parent
                                    visible: !chatState.isLoading
                                    name: "send_rounded"
                                    size: 20
                                    color: "white"
                                }
                                Spinner {
                                    objectName: "sendSpinner"
                                    anchors.centerIn: parent
                                    visible: chatState.isLoading
                                    width: 20
                                    height: 20
                                    strokeWidth: 2
                                    color: "white"
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // Scrolls the list to its end once the frame that shows the new message
    // has been drawn, so the end is measured with that message laid out.
    QtObject {
        id: scroller
        property bool pending: false

        function requestAfterNextFrame() {
            scroller.pending = true;
            const window = root.Window.window;
            if (window)
                window.requestUpdate();
        }

        function run() {
            scroller.pending = false;
            const end = Math.max(messageList.originY - messageList.topMargin,
                                 messageList.originY + messageList.contentHeight + messageList.bottomMargin
                                 - messageList.height);
            scrollAnimation.stop();
            scrollAnimation.to = end;
            scrollAnimation.start();
        }
    }

    Connections {
        target: root.Window.window
        enabled: scroller.pending
        function onFrameSwapped() { scroller.run(); }
    }

    NumberAnimation {
        id: scrollAnimation
        target: messageList
        property: "contentY"
        duration: 250
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0.0, 0.0, 0.58, 1.0, 1.0, 1.0]
        // Heights of views not built yet are estimates; once the end is in
        // view they are known and the list settles on the true end.
        onFinished: {
            if (!messageList.atYEnd)
                messageList.positionViewAtEnd();
        }
    }

    // The file-open dialog, made on the first pick.
    Loader {
        id: pickerLoader
        active: false
    }

    function openPicker() {
        if (!pickerLoader.active) {
            pickerLoader.setSource(Qt.resolvedUrl("ImagePicker.qml"),
                                   { chat: chatState, hostWindow: root.Window.window });
            pickerLoader.active = true;
        }
        if (pickerLoader.item)
            pickerLoader.item.openPicker();
        else
            chatState.reportPickFailure("无法打开文件选择对话框");
    }

    // The update dialogs are made once the first frame is out, in the turn
    // of the event loop after it, the same turn the update check that may
    // open them begins in; its answer comes turns later.
    Loader {
        id: updateDialogsLoader
        anchors.fill: parent
        active: false
        onLoaded: updateDialogsLoader.item.objectName = "updateDialogs"

        function load() {
            if (updateDialogsLoader.active)
                return;
            updateDialogsLoader.setSource(Qt.resolvedUrl("ScreenUpdateDialogs.qml"),
                                          { controller: chatState.updates });
            updateDialogsLoader.active = true;
        }
    }

    Connections {
        target: root.Window.window
        enabled: !updateDialogsLoader.active
        function onFrameSwapped() { Qt.callLater(updateDialogsLoader.load); }
    }

    Component.onCompleted: {
        if (!root.Window.window)
            updateDialogsLoader.load();
    }

    SnackBar {
        id: snackBar
        objectName: "snackBarHost"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        z: 10
    }
}
