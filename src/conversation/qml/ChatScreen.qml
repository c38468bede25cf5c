pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Qyv.App

// The chat screen.
Page {
    id: root
    background: Rectangle { color: Theme.surface }

    Label {
        anchors.centerIn: parent
        text: "欢迎使用 Qyv_Tamblor 试用版"
        font.pixelSize: 20
        font.weight: Font.DemiBold
        color: Theme.onSurface
    }
}
