import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Qyv.Ui

// "开启流式接收" under a reply a gateway cut off: turns streaming on.
Button {
    id: root

    objectName: "enableStreamingButton"
    // Out of the Tab order: the message list is one stop (Enter on a
    // message presses its first action).
    focusPolicy: Qt.NoFocus
    text: "开启流式接收"
    flat: true
    font.pixelSize: 14
    topInset: 0
    bottomInset: 0
    implicitHeight: 36
    Material.foreground: Theme.primary
    Accessible.name: "开启流式接收"
    Accessible.description: root.ToolTip.text
    ToolTip.visible: hovered || visualFocus
    ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
    ToolTip.text: "边生成边接收进度，网关不会因长时间无数据而断开"

    // Enter presses it too, not only Space.
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()
}
