pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A button of the picture viewer's bar: a white icon on the dark bar, with
// its tooltip on hover and on keyboard focus. Tab reaches it; Enter and Space
// press it.
ToolButton {
    id: root

    required property string iconName
    required property string tip

    icon.source: "image://icons/" + root.iconName
    icon.color: root.enabled ? "white" : Qt.rgba(1, 1, 1, 0.38)
    icon.width: 24
    icon.height: 24
    focusPolicy: Qt.StrongFocus
    ToolTip.visible: root.hovered || root.visualFocus
    ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
    ToolTip.text: root.tip
    Accessible.name: root.tip

    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()
}
