pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qyv.Ui
import Qyv.Conversation

// The composer: the options panel, the strip of reference pictures, the
// button that picks a picture, the text field and the send button. Enter
// sends, Shift+Enter breaks the line.
Rectangle {
    id: root

    required property ChatScreenState chat
    // The composer's parts stand in a centred column at most this wide.
    property real columnWidth: width
    // The composer grows with its text up to this height; from there on
    // the text scrolls inside the field.
    property real heightCap: 900
    // The options panel shows only its summary row (a low window).
    property bool foldsOptions: false

    // The text field's cap: what the cap leaves beside the other parts, and
    // at least one line.
    readonly property real fieldMaxHeight: Math.max(48, root.heightCap - 32 - optionsPanel.implicitHeight - 12
                                                        - (stripLoader.active ? stripLoader.implicitHeight + 12 : 0))

    implicitHeight: composerColumn.implicitHeight + 32
    color: Theme.surface

    // Puts the keyboard into the text field.
    function focusField() {
        field.forceActiveFocus();
    }

    // Typing can start at once.
    Component.onCompleted: field.forceActiveFocus()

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
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.margins: 16
        width: Math.min(root.width, root.columnWidth) - 32
        spacing: 12

        GenerationOptionsPanel {
            id: optionsPanel
            objectName: "optionsPanel"
            folded: root.foldsOptions
            Layout.fillWidth: true
            aspectRatio: root.chat.aspectRatio
            aspectRatios: root.chat.supportedAspectRatios
            priceLabel: root.chat.priceLabel
            interactive: !root.chat.isLoading
            onAspectRatioPicked: ratio => root.chat.updateAspectRatio(ratio)
        }

        // The reference images, made while there are any.
        Loader {
            id: stripLoader
            Layout.fillWidth: true
            active: root.chat.hasSelectedImage
            visible: active
            source: "ReferenceStrip.qml"
            onLoaded: {
                const strip = stripLoader.item;
                strip.objectName = "referenceStrip";
                strip.chat = root.chat;
                strip.interactive = Qt.binding(() => !root.chat.isLoading);
            }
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
                color: root.chat.hasSelectedImage ? Qt.alpha(Theme.primaryContainer, 0.7)
                                                  : Qt.alpha(Theme.surfaceVariant, 0.3)
                border.width: 1
                border.color: Qt.alpha(Theme.outlineVariant, 0.6)
                // Hover is taken on the box, so the tooltip shows while the
                // button is disabled too.
                ToolTip.visible: pickHover.hovered
                ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                ToolTip.text: "选择图片"

                HoverHandler { id: pickHover }

                ToolButton {
                    id: pickButton
                    objectName: "pickButton"
                    anchors.centerIn: parent
                    enabled: !root.chat.isLoading
                    readonly property string iconName: root.chat.hasSelectedImage ? "image_rounded"
                                                                                  : "add_photo_alternate_outlined"
                    icon.source: "image://icons/" + iconName
                    icon.color: enabled ? Theme.primary : Qt.alpha(Theme.onSurface, 0.38)
                    icon.width: 24
                    icon.height: 24
                    onClicked: root.chat.pickImage()
                }
            }

            Rectangle {
                id: fieldBox
                objectName: "fieldBox"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignBottom
                // Grows with the text up to a third of the window, then the
                // text scrolls inside it: the list and the buttons stay.
                implicitHeight: Math.min(root.fieldMaxHeight, Math.max(48, field.implicitHeight + 4))
                radius: 24
                color: Qt.alpha(Theme.surfaceVariant, 0.3)
                border.width: 1
                border.color: Qt.alpha(Theme.outlineVariant, 0.6)

                Icon {
                    id: fieldIcon
                    x: 16
                    y: 14
                    name: "chat_bubble_outline_rounded"
                    size: 20
                    color: Theme.primary
                    opacity: field.enabled ? 1 : 0.38
                }

                ScrollView {
                    id: fieldScroll
                    objectName: "composerFieldScroll"
                    anchors.left: fieldIcon.right
                    anchors.leftMargin: 8
                    anchors.right: parent.right
                    anchors.rightMargin: 6
                    anchors.top: parent.top
                    anchors.bottom: parent.bottom
                    anchors.topMargin: 2
                    anchors.bottomMargin: 2
                    contentWidth: availableWidth
                    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                    TextArea {
                        id: field
                        objectName: "composerField"
                        // The focus ring goes around the field's rounded box.
                        readonly property Item focusFrame: fieldBox
                        // Editable while a request runs, so the next
                        // description can be written meanwhile; sending
                        // waits for the request to end.
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        topPadding: 12
                        bottomPadding: 12
                        leftPadding: 0
                        rightPadding: 10
                        topInset: 0
                        bottomInset: 0
                        font.pixelSize: 16
                        // The placeholder is a fixed Chinese text that needs no
                        // OpenType shaping; what the user types is shaped in
                        // full (any script, emoji sequences). So the fonts'
                        // shaping tables are read at the first key, not at start.
                        font.preferShaping: field.length > 0
                        background: null
                        // With a reference picture, what an empty field sends.
                        placeholderText: root.chat.hasSelectedImage ? ChatLayout.referenceOnlyPlaceholder()
                                                                     : "输入图片描述，例如：电影感海边日落、暖色调、超细节"
                        placeholderTextColor: Qt.alpha(Theme.onSurfaceVariant, 0.6)

                        onTextChanged: root.chat.text = text
                        // The line being typed stays in view while the
                        // text scrolls; a moving caret blinks again.
                        onCursorRectangleChanged: {
                            field.keepCursorInView();
                            caretRest.wake(field.activeFocus);
                        }
                        onActiveFocusChanged: caretRest.wake(field.activeFocus)

                        // The caret blinks while the user works and rests
                        // (stands still) after a while without typing, so an
                        // idle window draws nothing.
                        CaretRest {
                            id: caretRest
                            objectName: "caretRestTimer"
                            // The caret takes the new flash time when shown anew.
                            onRestingChanged: {
                                field.cursorVisible = false;
                                field.cursorVisible = field.activeFocus;
                            }
                        }

                        function keepCursorInView() {
                            const view = fieldScroll.contentItem;
                            if (!view || view.height <= 0)
                                return;
                            const top = field.cursorRectangle.y - field.topPadding;
                            const bottom = field.cursorRectangle.y + field.cursorRectangle.height + field.bottomPadding;
                            if (top < view.contentY)
                                view.contentY = Math.max(0, top);
                            else if (bottom > view.contentY + view.height)
                                view.contentY = bottom - view.height;
                        }

                        Connections {
                            target: root.chat
                            function onTextChanged() {
                                if (field.text !== root.chat.text)
                                    field.text = root.chat.text;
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
                            root.chat.handleSend();
                        }
                        // The right button offers the editing actions, in
                        // Chinese like the rest of the window.
                        TapHandler {
                            acceptedButtons: Qt.RightButton
                            onTapped: (eventPoint, button) => {
                                field.forceActiveFocus();
                                field.openEditMenu();
                            }
                        }
                        // The menu is made when it is first asked for: its
                        // items (and the style's pictures they load) are no
                        // part of the start.
                        property Menu editMenu: null
                        function openEditMenu() {
                            if (!field.editMenu)
                                field.editMenu = editMenuComponent.createObject(field);
                            field.editMenu.popup();
                        }
                        Component {
                            id: editMenuComponent
                            Menu {
                                objectName: "composerEditMenu"
                                MenuItem {
                                    objectName: "composerCut"
                                    text: "剪切"
                                    enabled: field.selectedText.length > 0
                                    onTriggered: field.cut()
                                }
                                MenuItem {
                                    objectName: "composerCopy"
                                    text: "复制"
                                    enabled: field.selectedText.length > 0
                                    onTriggered: field.copy()
                                }
                                MenuItem {
                                    objectName: "composerPaste"
                                    text: "粘贴"
                                    onTriggered: {
                                        if (!root.chat.pasteFromClipboard())
                                            field.paste();
                                    }
                                }
                                MenuItem {
                                    objectName: "composerSelectAll"
                                    text: "全选"
                                    enabled: field.length > 0
                                    onTriggered: field.selectAll()
                                }
                            }
                        }
                        // A picture on the clipboard becomes the reference
                        // image; anything else pastes as text.
                        Keys.onPressed: event => {
                            if (event.matches(StandardKey.Paste) && root.chat.pasteFromClipboard())
                                event.accepted = true;
                        }
                        Keys.onReturnPressed: event => field.submit(event)
                        Keys.onEnterPressed: event => field.submit(event)

                        // Up and Down walk through the descriptions sent before,
                        // from an empty field; inside text of several lines they
                        // only leave the first or last line that way.
                        function onFirstLine(): bool {
                            return field.cursorRectangle.y <= field.positionToRectangle(0).y;
                        }
                        function onLastLine(): bool {
                            return field.cursorRectangle.y >= field.positionToRectangle(field.length).y;
                        }
                        // A description put in gets the cursor at its end; at the
                        // oldest one the key is taken and the cursor stays.
                        Keys.onUpPressed: event => {
                            const before = field.text;
                            event.accepted = event.modifiers === Qt.NoModifier && !field.inputMethodComposing
                                && field.onFirstLine() && root.chat.recallPrevious();
                            if (event.accepted && field.text !== before)
                                field.cursorPosition = field.length;
                        }
                        Keys.onDownPressed: event => {
                            const before = field.text;
                            event.accepted = event.modifiers === Qt.NoModifier && !field.inputMethodComposing
                                && field.onLastLine() && root.chat.recallNext();
                            if (event.accepted && field.text !== before)
                                field.cursorPosition = field.length;
                        }

                        // Tab leaves the field (a description has no use for tab
                        // characters), so every control is reached by keyboard.
                        Keys.onTabPressed: event => {
                            const next = field.nextItemInFocusChain(true);
                            if (next)
                                next.forceActiveFocus(Qt.TabFocusReason);
                        }
                        Keys.onBacktabPressed: event => {
                            const previous = field.nextItemInFocusChain(false);
                            if (previous)
                                previous.forceActiveFocus(Qt.BacktabFocusReason);
                        }
                    }
                }
            }

            Item {
                id: sendBox
                objectName: "sendButtonBox"
                Layout.alignment: Qt.AlignBottom
                Layout.preferredWidth: root.chat.isLoading ? 48 : 80
                Layout.preferredHeight: 48
                Behavior on Layout.preferredWidth { NumberAnimation { duration: 200; easing.type: Easing.Linear } }

                // The soft coloured shadow under the button.
                SoftShadow {
                    anchors.fill: sendFill
                    offsetY: 4
                    blur: 12
                    cornerRadius: sendFill.radius
                    color: Qt.alpha(root.chat.isLoading ? Theme.grey500 : Theme.blue500, 0.3)
                    // Under the button's opaque fill.
                    hollow: true
                }
                Rectangle {
                    id: sendFill
                    anchors.fill: parent
                    radius: 24
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: root.chat.isLoading ? Theme.grey400 : Theme.blue500 }
                        GradientStop { position: 1; color: root.chat.isLoading ? Theme.grey500 : Theme.purple500 }
                    }
                }

                Button {
                    id: sendButton
                    objectName: "sendButton"
                    anchors.fill: parent
                    enabled: !root.chat.isLoading
                    flat: true
                    padding: 0
                    topInset: 0
                    bottomInset: 0
                    leftInset: 0
                    rightInset: 0
                    implicitWidth: 48
                    implicitHeight: 48
                    onClicked: root.chat.handleSend()

                    contentItem: Item {
                        Icon {
                            objectName: "sendIcon"
                            anchors.centerIn: parent
                            visible: !root.chat.isLoading
                            name: "send_rounded"
                            size: 20
                            color: "white"
                        }
                        // Made while a request runs.
                        Loader {
                            id: sendSpinnerLoader
                            anchors.centerIn: parent
                            width: 20
                            height: 20
                            active: root.chat.isLoading
                            source: "Spinner.qml"
                            onLoaded: {
                                const spinner = sendSpinnerLoader.item;
                                spinner.objectName = "sendSpinner";
                                spinner.strokeWidth = 2;
                                spinner.color = "white";
                            }
                        }
                    }
                }
            }
        }
    }
}
