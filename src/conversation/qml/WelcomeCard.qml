import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qyv.Ui

// The card an empty conversation shows: a greeting and what the trial offers,
// and, while no API key is set, a button that opens the settings.
Item {
    id: root

    // Whether the button that opens the settings is offered.
    property bool showKeyButton: false

    // The settings button was pressed.
    signal settingsRequested()

    objectName: "welcomeCard"
    implicitHeight: welcomeColumn.implicitHeight + 48

    // A card of the theme: raised by its elevation, on an opaque surface
    // under the translucent gradient. Its corners are rounder than the
    // theme's cards.
    ElevationShadow {
        anchors.fill: parent
        elevation: Theme.cardElevation
        cornerRadius: 20
        // Under the card's opaque surface.
        hollow: true
    }
    Rectangle {
        anchors.fill: parent
        radius: 20
        color: Theme.surface
    }

    // The card's fill: a translucent gradient across the card, on a plain
    // rounded rectangle (its vertex colours need no extra shader or module).
    Rectangle {
        anchors.fill: parent
        radius: 20
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Qt.alpha(Theme.primaryContainer, 0.3) }
            GradientStop { position: 1; color: Qt.alpha(Theme.secondaryContainer, 0.3) }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: 20
        color: "transparent"
        border.width: 1
        border.color: Qt.alpha(Theme.outlineVariant, 0.6)
    }
    ColumnLayout {
        id: welcomeColumn
        anchors.centerIn: parent
        width: parent.width - 48
        spacing: 12

        Icon {
            Layout.alignment: Qt.AlignHCenter
            name: "waving_hand_rounded"
            size: 48
            color: Theme.primary
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "欢迎使用 Qyv_Tamblor 试用版"
            font.pixelSize: 20
            font.weight: Font.DemiBold
            // A fixed text: no OpenType shaping needed, and so no shaping
            // tables of the font read at start (the same below).
            font.preferShaping: false
            color: Theme.onSurface
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "支持常规尺寸比例选择，价格统一 $0.08/张。当前仅支持图片生成。"
            font.pixelSize: 14
            font.preferShaping: false
            lineHeight: 1.5
            color: Theme.onSurfaceVariant
        }
        // The settings button, made only while no key is set.
        Loader {
            Layout.alignment: Qt.AlignHCenter
            active: root.showKeyButton
            visible: active
            sourceComponent: Component {
                Button {
                    objectName: "welcomeKeyButton"
                    text: "设置 API 密钥"
                    font.preferShaping: false
                    highlighted: true
                    icon.source: "image://icons/key"
                    icon.width: 20
                    icon.height: 20
                    Accessible.name: "设置 API 密钥"
                    ToolTip.visible: hovered || visualFocus
                    ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                    ToolTip.text: "填写 API 密钥后即可开始生成"
                    onClicked: root.settingsRequested()
                    Keys.onReturnPressed: root.settingsRequested()
                    Keys.onEnterPressed: root.settingsRequested()
                }
            }
        }
    }
}
