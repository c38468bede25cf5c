import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Qyv.Ui

// "重试" under a failed or stopped reply: sends the same request again.
Button {
    id: root

    objectName: "retryButton"
    // Out of the Tab order: the message list is one stop (Enter on a
    // message presses its first action).
    focusPolicy: Qt.NoFocus
    text: "重试"
    flat: true
    icon.source: "image://icons/refresh"
    icon.width: 18
    icon.height: 18
    icon.color: enabled ? Theme.primary : Qt.alpha(Theme.onSurface, 0.38)
    font.pixelSize: 14
    topInset: 0
    bottomInset: 0
    implicitHeight: 36
    Accessible.name: "重试"
    Accessible.description: root.ToolTip.text
    ToolTip.visible: hovered || visualFocus
    ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
    ToolTip.text: "用同样的描述、参考图和参数重新生成"

    // Enter presses it too, not only Space.
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()
}
