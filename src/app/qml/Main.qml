pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Qyv.Ui
import Qyv.Conversation
import Qyv.App

// The root window: one light Material theme and the chat screen as its only
// content, and the application's update: its dialogs and its start-up check.
ApplicationWindow {
    id: window
    title: "Qyv_Tamblor Trial"
    // The first size fits the screen's available area at any scale; the
    // smallest size never exceeds it.
    readonly property rect firstGeometry: WindowSizing.firstGeometry()
    x: window.firstGeometry.x
    y: window.firstGeometry.y
    width: window.firstGeometry.width
    height: window.firstGeometry.height
    readonly property size smallest: WindowSizing.minimumSize()
    minimumWidth: window.smallest.width
    minimumHeight: window.smallest.height
    visible: true

    // The update controller main made (an UpdateController), typed loosely so
    // that the update module is not loaded before the first frame.
    required property QtObject updates
    // The chat screen's state main made over the history and the
    // generation client.
    required property ChatScreenState chat

    Material.theme: Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.onSurface

    ChatScreen {
        id: chatScreen
        anchors.fill: parent
        chat: window.chat
        onUpdateCheckRequested: window.updates.checkForUpdatesNow()
    }
    Connections {
        target: window.updates
        function onNoticeRequested(text: string) { chatScreen.showNotice(text); }
    }

    // Every control's tooltip is one shared popup. The style draws it dark
    // but colours its text with the foreground set above, dark too; it takes
    // the theme's inverse roles instead. Asking for it makes it, so this
    // waits for the first frame too.
    function themeToolTips() {
        const tip = chatScreen.ToolTip.toolTip;
        tip.contentItem.color = Theme.inverseOnSurface;
        tip.background.color = Theme.inverseSurface;
    }

    // The update check sets up the network stack (TLS back-end, proxies),
    // which would hold up the first frame and weighs on the start: the
    // check starts a moment after that frame is out (the controller says
    // how long). The dialogs are made when the controller first asks for
    // one (most starts never do).
    Timer {
        id: updateCheckTimer
        interval: window.updates.startCheckDelayMs
        onTriggered: window.updates.checkForUpdates()
    }
    Loader {
        id: updateDialogsLoader
        anchors.fill: parent
        active: false
        onLoaded: updateDialogsLoader.item.objectName = "updateDialogs"
    }

    function updateDialogs() {
        if (!updateDialogsLoader.active) {
            updateDialogsLoader.setSource(Qt.resolvedUrl("DeferredUpdateDialogs.qml"), { controller: window.updates });
            updateDialogsLoader.active = true;
        }
        return updateDialogsLoader.item;
    }

    Connections {
        target: window.updates
        enabled: !updateDialogsLoader.active
        function onUpdateOffered(version: string, releaseNotes: string, isForced: bool, downloadUrl: string) {
            window.updateDialogs().showOffer(version, releaseNotes, isForced);
        }
        function onResultDialogRequested(title: string, message: string) {
            window.updateDialogs().showResult(title, message);
        }
        function onErrorDialogRequested(message: string) {
            window.updateDialogs().showError(message);
        }
        // The dialogs open the progress when they are made.
        function onProgressVisibleChanged() { window.updateDialogs(); }
    }

    property bool started: false
    function afterFirstFrame() {
        if (window.started)
            return;
        window.started = true;
        window.themeToolTips();
        chatScreen.afterFirstFrame();
        updateCheckTimer.start();
        // After the turn in which the screen makes its message list: the
        // start's freed memory goes back to the system.
        Qt.callLater(StartMemory.releaseFreed);
    }

    Connections {
        target: window
        enabled: !window.started
        function onFrameSwapped() { Qt.callLater(window.afterFirstFrame); }
    }

    // Dialogs that would open after a wait are dropped once the window goes.
    Component.onDestruction: window.updates.screenShown = false
}
