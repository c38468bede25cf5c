pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qyv.Ui
import Qyv.Conversation

// The chat screen: title bar, welcome card, busy row, message list and the
// composer with its options panel. It draws ChatScreenState and calls its
// verbs; it keeps no state of its own.
Page {
    id: root

    // The screen's state, made and handed in by whoever hosts the screen.
    required property ChatScreenState chat

    background: Rectangle { color: Theme.surface }

    Connections {
        target: root.chat
        function onSnackBarRequested(text: string) { snackBar.show(text); }
        function onPictureSavedNoticeRequested(text: string, path: string) {
            snackBar.show(text, "在文件夹中显示", () => root.chat.savedPictures.showInFolder(path));
        }
        function onScrollToEndRequested() {
            if (listLoader.item)
                listLoader.item.scrollToEnd();
        }
        function onImagePickRequested() { root.openPicker(); }
    }

    Component.onDestruction: root.chat.dispose()

    // The window's first frame is out: the history is opened now, so that
    // reading the database never holds that frame up. Then, in the turn
    // that follows, the message list is made. The history drawer and its
    // list wait until the drawer is first asked for.
    function afterFirstFrame() {
        root.chat.history.open();
        Qt.callLater(root.makeMessageList);
        root.placeToolTips();
    }

    // Every control's tooltip (one popup the window's controls share)
    // stands beside its control, never over it, and inside the window; the
    // style would put it 24 above and push it back over the control where
    // that does not fit. Asking for it makes it, so this waits for the first
    // frame too.
    function placeToolTips() {
        const tip = root.ToolTip.toolTip;
        if (tip.objectName === "toolTip")
            return;
        tip.objectName = "toolTip";
        tip.aboutToShow.connect(() => root.placeToolTip(tip));
    }
    function placeToolTip(tip: ToolTip) {
        const control = tip.parent;
        const window = root.Window.window;
        if (!control || !window)
            return;
        const box = control.mapToItem(null, 0, 0, control.width, control.height);
        const at = ChatLayout.toolTipPosition(box, Qt.size(tip.implicitWidth, tip.implicitHeight),
                                              Qt.size(window.width, window.height), Math.max(0, tip.margins));
        tip.x = at.x - box.x;
        tip.y = at.y - box.y;
    }

    // The message list, made once (see listLoader).
    function makeMessageList() {
        if (listLoader.active)
            return;
        listLoader.setSource(Qt.resolvedUrl("MessageList.qml"), { objectName: "messageList", chat: root.chat });
        listLoader.active = true;
        listLoader.item.streamingOffered = Qt.binding(() => settingsState.canEnableStreaming);
    }
    Connections {
        target: root.chat.messages
        enabled: !listLoader.active
        function onCountChanged() { root.makeMessageList(); }
    }
    Component.onCompleted: {
        if (root.chat.messages.count > 0)
            root.makeMessageList();
    }
    Connections {
        target: listLoader.item
        // Typing goes on in the composer.
        function onRetried() { composer.focusField(); }
        function onStreamingRequested() { settingsState.enableStreaming(); }
        function onFailureActionRequested(row: int, action: int) {
            if (action === FailureActions.SetApiKey)
                root.openSettings("apiKey");
            else if (action === FailureActions.CheckAddress)
                root.openSettings("baseUrl");
            else if (action === FailureActions.RetryLater)
                root.chat.retryLater(row);
        }
        function onPictureOpened(timestamp: double, generated: bool, at: int) {
            root.openPicture(timestamp, generated, at);
        }
    }

    // The history drawer: made, with its list read, when it is first asked
    // for (the list of 1,000 conversations alone holds megabytes).
    Loader {
        id: historyLoader
        anchors.fill: parent
        active: false
    }

    function makeHistoryDrawer() {
        if (historyLoader.active)
            return;
        // Its first opening shows rows at once.
        root.chat.history.refresh();
        historyLoader.setSource(Qt.resolvedUrl("HistoryDrawer.qml"),
                                { objectName: "historyDrawer", parent: historyLoader, chat: root.chat });
        historyLoader.active = true;
    }

    function openHistory() {
        root.makeHistoryDrawer();
        historyLoader.item.open();
    }

    header: ChatTitleBar {
        chat: root.chat
        onHistoryRequested: root.openHistory()
        onGalleryRequested: root.openGallery()
        onSettingsRequested: root.openSettings()
        onNoticeRequested: text => snackBar.show(text)
        onNewConversationRequested: root.startNewConversation()
        onUpdateCheckRequested: root.updateCheckRequested()
    }

    // "检查更新" was chosen: the window runs the update check.
    signal updateCheckRequested()
    // A short notice from outside the screen (the update check's answer).
    function showNotice(text: string) {
        snackBar.show(text);
    }

    // "新建对话" and Ctrl+N: the screen empties for a new conversation (the
    // one shown stays in the history) and typing can start at once.
    function startNewConversation() {
        root.chat.clearMessages();
        composer.focusField();
    }
    Shortcut {
        sequence: "Ctrl+N"
        context: Qt.WindowShortcut
        enabled: root.chat.messages.count > 0
        onActivated: root.startNewConversation()
    }

    // The API key, address and model; read at start, so the welcome card
    // knows whether a key is set.
    SettingsDialogState {
        id: settingsState
        onSaved: notice => snackBar.show(notice)
    }
    // A key an earlier version wrote into the .env file in the clear: told
    // at start until the user answers the offer in 设置.
    Timer {
        running: settingsState.envKeyOffer
        interval: 1500
        onTriggered: snackBar.show("API 密钥以明文保存在 .env 文件中，可在“设置”中迁移到系统凭据")
    }

    // The gallery of every kept picture, made the first time it opens;
    // Ctrl+G opens it too.
    Loader {
        id: galleryLoader
        active: false
    }
    Shortcut {
        sequence: "Ctrl+G"
        context: Qt.WindowShortcut
        onActivated: root.openGallery()
    }
    Connections {
        target: galleryLoader.item
        function onClosed() { composer.focusField(); }
    }
    function openGallery() {
        if (!galleryLoader.active) {
            galleryLoader.setSource(Qt.resolvedUrl("GalleryDialog.qml"), { chat: root.chat });
            galleryLoader.active = true;
        }
        galleryLoader.item.open();
    }

    // The address came from another .env file than the API key: the key
    // goes there only after a yes, which is remembered.
    Connections {
        target: root.chat
        function onEndpointTrustRequested(question: string) {
            if (!root.trustQuestion)
                root.trustQuestion = trustQuestionComponent.createObject(root);
            root.trustQuestion.question = question;
            root.trustQuestion.open();
        }
    }
    // Made when it is first asked.
    property Dialog trustQuestion: null
    Component {
        id: trustQuestionComponent
        Dialog {
            id: trustQuestion
            objectName: "trustQuestion"
            property string question
            parent: Overlay.overlay
            anchors.centerIn: parent
            width: Math.min(480, root.width - 32)
            modal: true
            focus: true
            closePolicy: Popup.CloseOnEscape
            title: "确认接口地址"
            onOpened: trustCancel.forceActiveFocus(Qt.TabFocusReason)

            Label {
                objectName: "trustQuestionText"
                width: trustQuestion.availableWidth
                text: trustQuestion.question
                wrapMode: Text.Wrap
                font.pixelSize: 14
            }
            footer: Item {
                implicitHeight: trustButtons.implicitHeight + 16
                RowLayout {
                    id: trustButtons
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.top: parent.top
                    spacing: 8
                    Button {
                        id: trustCancel
                        objectName: "trustQuestionCancel"
                        text: "取消"
                        flat: true
                        onClicked: trustQuestion.close()
                        Keys.onReturnPressed: clicked()
                        Keys.onEnterPressed: clicked()
                    }
                    Button {
                        objectName: "trustQuestionConfirm"
                        text: "发送"
                        highlighted: true
                        onClicked: {
                            trustQuestion.close();
                            root.chat.trustEndpoint();
                        }
                        Keys.onReturnPressed: clicked()
                        Keys.onEnterPressed: clicked()
                    }
                }
            }
        }
    }

    // Ctrl+, opens the settings as well.
    Shortcut {
        sequence: "Ctrl+,"
        context: Qt.WindowShortcut
        onActivated: root.openSettings()
    }

    // The settings dialog, made the first time it opens.
    Loader {
        id: settingsLoader
        active: false
    }
    Connections {
        target: settingsLoader.item
        // The keyboard goes back to the composer.
        function onClosed() { composer.focusField(); }
    }

    // Opens 设置, with the keyboard in the named field ("apiKey",
    // "baseUrl", "model"; the first editable one when none is named).
    function openSettings(field) {
        if (!settingsLoader.active) {
            settingsLoader.setSource(Qt.resolvedUrl("SettingsDialog.qml"), { settings: settingsState });
            settingsLoader.active = true;
        }
        settingsLoader.item.focusField = field ? field : "";
        settingsLoader.item.open();
    }

    // The conversation, the busy row and the composer stand in a centred
    // column of a readable width (the list itself spans the window, so that
    // the wheel and its scroll bar work over all of it).
    readonly property real columnWidth: Math.min(root.width, ChatLayout.readableColumnWidth)
    // The messages keep at least a third of the window, whatever the
    // composer holds: its text field scrolls instead of growing past that.
    readonly property real messageAreaMinimum: Math.ceil((root.Window.window ? root.Window.height : root.height) / 3)

    ColumnLayout {
        id: body
        anchors.fill: parent
        spacing: 0

        // An empty conversation's welcome card. In a window too low for it
        // and the composer, it gives up height first and scrolls inside it,
        // so the composer stays whole.
        Flickable {
            id: welcomeArea
            objectName: "welcomeArea"
            visible: root.chat.messages.count === 0
            Layout.fillWidth: true
            // Its card's height when there is room, less when there is not
            // (an item that does not fill keeps its preferred height).
            Layout.fillHeight: true
            Layout.preferredHeight: welcomeArea.contentHeight
            Layout.maximumHeight: welcomeArea.contentHeight
            Layout.minimumHeight: Math.min(welcomeArea.contentHeight, root.messageAreaMinimum)
            contentWidth: welcomeArea.width
            contentHeight: welcome.implicitHeight + 16
            clip: welcomeArea.height < welcomeArea.contentHeight
            interactive: welcomeArea.height < welcomeArea.contentHeight
            boundsBehavior: Flickable.StopAtBounds

            WelcomeCard {
                id: welcome
                x: Math.round((welcomeArea.width - width) / 2)
                y: 16
                width: root.columnWidth - 32
                height: welcome.implicitHeight
                showKeyButton: !settingsState.hasApiKey
                onSettingsRequested: root.openSettings()
            }
        }

        // The busy row exists only while a request runs.
        Loader {
            id: busyLoader
            active: root.chat.isLoading
            visible: active
            source: "BusyRow.qml"
            Layout.fillWidth: true
            Layout.maximumWidth: root.columnWidth - 32
            Layout.alignment: Qt.AlignHCenter
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            onLoaded: {
                busyLoader.item.busyText = Qt.binding(() => root.chat.busyText);
                busyLoader.item.stopRequested.connect(() => root.chat.stopGeneration());
            }
        }

        // Esc anywhere in the window stops the request in flight.
        Shortcut {
            sequence: "Esc"
            context: Qt.WindowShortcut
            enabled: root.chat.isLoading
            onActivated: root.chat.stopGeneration()
        }

        // The messages. Their views are many files, loaded with the list:
        // in the turn after the first frame, or at once when a message
        // comes before that (see makeMessageList), so that the first frame
        // never waits for them.
        Loader {
            id: listLoader
            objectName: "messageArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: root.chat.messages.count > 0 ? root.messageAreaMinimum : 0
            active: false
        }

        Rectangle {
            objectName: "divider"
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.outlineVariant
        }

        Composer {
            id: composer
            objectName: "composer"
            Layout.fillWidth: true
            chat: root.chat
            columnWidth: root.columnWidth
            // All the height the messages and the busy row leave.
            heightCap: body.height - root.messageAreaMinimum - 1
                       - (busyLoader.active ? busyLoader.height + busyLoader.Layout.topMargin : 0)
            foldsOptions: (root.Window.window ? root.Window.height : root.height) < ChatLayout.optionsFoldHeight
        }
    }

    // The file-open dialog, made on the first pick.
    Loader {
        id: pickerLoader
        active: false
    }
    Connections {
        target: pickerLoader.item
        // Typing goes on in the composer, after a pick or none. The next
        // pick gets a dialog of its own: one kept would choose again what
        // was chosen last, which may be gone by then.
        function onFinished() {
            composer.focusField();
            Qt.callLater(() => pickerLoader.active = false);
        }
    }

    function openPicker() {
        if (!pickerLoader.active) {
            pickerLoader.setSource(Qt.resolvedUrl("ImagePicker.qml"),
                                   { chat: root.chat, hostWindow: root.Window.window });
            pickerLoader.active = true;
        }
        if (pickerLoader.item)
            pickerLoader.item.openPicker();
        else
            root.chat.reportPickFailure("无法打开文件选择对话框");
    }

    // The picture viewer, over the whole window: made the first time a
    // picture is opened.
    Loader {
        id: viewerLoader
        active: false
    }

    function openPicture(timestamp: double, generated: bool, at: int) {
        if (!viewerLoader.active) {
            viewerLoader.setSource(Qt.resolvedUrl("PictureViewer.qml"),
                                   { objectName: "pictureViewerPopup", chat: root.chat });
            viewerLoader.active = true;
        }
        viewerLoader.item.openPicture(timestamp, generated, at);
    }

    // Pictures dropped anywhere on the screen become the reference image.
    PictureDropArea {
        id: dropArea
        objectName: "pictureDropArea"
        parent: root
        anchors.fill: parent
        z: 20
        chat: root.chat

        // The hint is made only while something is dragged over the window.
        Loader {
            id: dropHintLoader
            anchors.fill: parent
            anchors.margins: 8
            active: dropArea.containsDrag
            source: "DropHint.qml"
        }
        Binding {
            target: dropHintLoader.item
            when: dropHintLoader.item !== null
            property: "holdsPicture"
            value: dropArea.dragHoldsPicture
        }
    }

    // The keyboard's place: after Tab a plain ring stands around the
    // focused control (the style's own mark is faint), until the pointer is
    // used again. It is the item's child, so it moves with it.
    KeyboardFocus {
        id: keyboardFocus
        window: root.Window.window
    }
    Rectangle {
        objectName: "focusRing"
        parent: keyboardFocus.ringItem ? keyboardFocus.ringItem : root
        visible: keyboardFocus.ringItem !== null
        anchors.fill: parent
        anchors.margins: -3
        radius: keyboardFocus.ringRadius
        z: 10000
        color: "transparent"
        border.width: 2
        border.color: Theme.primary
    }

    // Above the picture viewer too, so its actions are told where they
    // are taken.
    SnackBar {
        id: snackBar
        objectName: "snackBarHost"
        parent: Overlay.overlay
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        // Above the composer, so a notice never covers what is typed.
        anchors.bottomMargin: composer.height + 16
        z: 1000
    }
}
