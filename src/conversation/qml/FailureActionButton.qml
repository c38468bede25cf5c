import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Qyv.Ui

// What a failed reply offers besides "重试": "设置 API 密钥", "稍后重试" or
// "检查接口地址". Enter presses it too.
Button {
    id: root

    objectName: "failureActionButton"
    // Out of the Tab order: the message list is one stop (Enter on a
    // message presses its first action).
    focusPolicy: Qt.NoFocus
    flat: true
    highlighted: true
    font.pixelSize: 14
    topInset: 0
    bottomInset: 0
    implicitHeight: 36
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()
}
