import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes as Shapes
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
    }
    Rectangle {
        anchors.fill: parent
        radius: 20
        color: Theme.surface
    }

    // The card's fill: a rounded rectangle with a diagonal gradient, drawn as
    // a shape (no offscreen effect pass at start-up).
    Shapes.Shape {
        id: welcomeShape
        anchors.fill: parent
        readonly property real r: 20
        Shapes.ShapePath {
            strokeWidth: -1
            fillGradient: Shapes.LinearGradient {
                x1: 0
                y1: 0
                x2: welcomeShape.width
                y2: welcomeShape.height
                GradientStop { position: 0; color: Qt.alpha(Theme.primaryContainer, 0.3) }
                GradientStop { position: 1; color: Qt.alpha(Theme.secondaryContainer, 0.3) }
            }
            startX: welcomeShape.r
            startY: 0
            PathLine { x: welcomeShape.width - welcomeShape.r; y: 0 }
            PathArc { x: welcomeShape.width; y: welcomeShape.r; radiusX: welcomeShape.r; radiusY: welcomeShape.r }
            PathLine { x: welcomeShape.width; y: welcomeShape.height - welcomeShape.r }
            PathArc { x: welcomeShape.width - welcomeShape.r; y: welcomeShape.height; radiusX: welcomeShape.r; radiusY: welcomeShape.r }
            PathLine { x: welcomeShape.r; y: welcomeShape.height }
            PathArc { x: 0; y: welcomeShape.height - welcomeShape.r; radiusX: welcomeShape.r; radiusY: welcomeShape.r }
            PathLine { x: 0; y: welcomeShape.r }
            PathArc { x: welcomeShape.r; y: 0; radiusX: welcomeShape.r; radiusY: welcomeShape.r }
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
        Button {
            objectName: "welcomeKeyButton"
            Layout.alignment: Qt.AlignHCenter
            visible: root.showKeyButton
            text: "设置 API 密钥"
            font.preferShaping: false
            highlighted: true
            icon.source: "qrc:/icons/key.svg"
            icon.width: 20
            icon.height: 20
            Accessible.name: "设置 API 密钥"
            ToolTip.visible: hovered || visualFocus
            ToolTip.text: "填写 API 密钥后即可开始生成"
            onClicked: root.settingsRequested()
            Keys.onReturnPressed: root.settingsRequested()
            Keys.onEnterPressed: root.settingsRequested()
        }
    }
}
