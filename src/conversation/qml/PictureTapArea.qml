pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Qyv.Ui
import Qyv.Conversation

// Laid over a picture of a bubble: a click (or Enter) opens the viewer; a
// right click, a long press or the menu key opens the picture's actions.
// Tab reaches it; it shows a ring while it has the keyboard focus.
Item {
    id: root

    property bool canDownload: true
    // The file the picture was saved as in this run; empty when it was not.
    property string savedPath: ""
    // The press is a long press; its menu opens when it ends, so that
    // lifting the finger never picks the entry that appeared under it.
    readonly property bool held: press.held

    signal openRequested()
    signal downloadRequested()
    signal copyRequested()
    signal referenceRequested()
    signal showInFolderRequested()

    // Out of the Tab order: the list is one stop, and Enter on its current
    // message opens the message's first picture (see MessageList).
    activeFocusOnTab: false
    Accessible.role: Accessible.Button
    Accessible.name: "查看大图"
    ToolTip.visible: hover.hovered || root.activeFocus
    ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
    ToolTip.text: "查看大图（右键更多操作）"

    // The menu is made on its first use: most pictures never need one.
    property PictureMenu menu: null
    // The view it sits in went to the list's pool: its menu closes.
    property bool pooled: false
    onPooledChanged: {
        if (root.pooled && root.menu)
            root.menu.close();
    }

    function openMenu(position: point) {
        if (!root.menu)
            root.menu = menuComponent.createObject(root);
        root.menu.popup(root, position.x, position.y);
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        id: press
        acceptedButtons: Qt.LeftButton
        // The press being held has become a long press (until the next press).
        property bool held: false
        property point heldAt
        onTapped: {
            if (!press.held)
                root.openRequested();
        }
        onLongPressed: {
            press.heldAt = press.point.position;
            press.held = true;
        }
        onPressedChanged: {
            if (press.pressed)
                press.held = false;
            else if (press.held)
                root.openMenu(press.heldAt);
        }
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: eventPoint => root.openMenu(eventPoint.position)
    }

    Keys.onReturnPressed: root.openRequested()
    Keys.onEnterPressed: root.openRequested()
    Keys.onSpacePressed: root.openRequested()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
            event.accepted = true;
            root.openMenu(Qt.point(root.width / 2, root.height / 2));
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: "transparent"
        border.width: 2
        border.color: Theme.primary
        visible: root.activeFocus
    }

    Component {
        id: menuComponent
        PictureMenu {
            objectName: "pictureMenu"
            canDownload: root.canDownload
            onDownloadRequested: root.downloadRequested()
            onCopyRequested: root.copyRequested()
            onReferenceRequested: root.referenceRequested()
            savedPath: root.savedPath
            onShowInFolderRequested: root.showInFolderRequested()
        }
    }
}
