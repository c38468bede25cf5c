pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Qyv.Ui
import Qyv.Conversation

// A message's text: plain, wrapped, selectable with the mouse and the
// keyboard (Ctrl+A, Ctrl+C). A right click, a long press or the menu key
// offers "复制文字", which copies the selection or, with none, the whole text.
TextEdit {
    id: root

    signal copyRequested(string text)

    readOnly: true
    selectByMouse: true
    selectByKeyboard: true
    // Out of the Tab order: the list is one stop (see MessageList).
    activeFocusOnTab: false
    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.Wrap
    font.pixelSize: 16
    selectionColor: Qt.alpha(Theme.primary, 0.35)
    selectedTextColor: root.color
    Accessible.role: Accessible.StaticText
    Accessible.name: root.text

    // A plain TextEdit has no line height of its own: its document gets it.
    Component.onCompleted: ChatLayout.applyLineHeight(root.textDocument, 1.4)
    onTextChanged: ChatLayout.applyLineHeight(root.textDocument, 1.4)

    // The menu is made on its first use: most texts never need one.
    property Menu menu: null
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

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: eventPoint => root.openMenu(eventPoint.position)
    }
    // The menu opens when the long press ends, so lifting the finger never
    // picks the entry that appeared under it.
    TapHandler {
        id: press
        acceptedDevices: PointerDevice.TouchScreen
        property bool held: false
        property point heldAt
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
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
            event.accepted = true;
            root.openMenu(Qt.point(0, root.height));
        }
    }

    Component {
        id: menuComponent
        Menu {
            objectName: "textMenu"
            MenuItem {
                objectName: "menuCopyText"
                text: "复制文字"
                onTriggered: root.copyRequested(root.selectedText.length > 0 ? root.selectedText : root.text)
            }
        }
    }
}
