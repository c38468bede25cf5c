pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Qyv.Ui
import Qyv.Conversation

// The root window: one light Material theme and the chat screen as its only content.
ApplicationWindow {
    id: window
    title: "Qyv_Tamblor Trial"
    width: 960
    height: 820
    minimumWidth: 400
    minimumHeight: 520
    visible: true

    Material.theme: Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.onSurface

    ChatScreen {
        anchors.fill: parent
    }
}
