pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qyv.Ui
import Qyv.Conversation

// The options of the next request, above the composer: the ratio drop-down,
// the price badge and a note. Folded (in a low window) it is its summary row
// alone: the title, a compact drop-down and the badge. It keeps no state; the
// screen owns the options.
Rectangle {
    id: root

    required property string aspectRatio
    required property var aspectRatios
    required property string priceLabel
    // False while a request is in flight: the drop-down is disabled.
    property bool interactive: true
    property bool folded: false

    signal aspectRatioPicked(string ratio)

    implicitHeight: column.implicitHeight + (root.folded ? 16 : 32)
    radius: 20
    color: Qt.alpha(Theme.surfaceVariant, 0.18)
    border.width: 1
    border.color: Qt.alpha(Theme.outline, 0.12)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: root.folded ? 8 : 16
        anchors.bottomMargin: root.folded ? 8 : 16
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            spacing: 0

            Icon {
                name: "tune_rounded"
                size: 20
                color: Theme.primary
            }
            Item { implicitWidth: 8 }
            Label {
                text: "本次生成参数"
                font.weight: 700
                // A fixed text: no OpenType shaping needed, and so no
                // shaping tables of the font read at start (the same below).
                font.preferShaping: false
                color: Theme.onSurface
            }
            Item { implicitWidth: 12; visible: root.folded }
            // Where the folded panel's drop-down stands, in its summary row.
            Item {
                id: foldedSlot
                visible: root.folded
                implicitWidth: ChatLayout.narrowDropdownWidth
                implicitHeight: ratioDropdown.implicitHeight
            }
            Item { Layout.fillWidth: true }
            Rectangle {
                objectName: "priceBadge"
                implicitWidth: badgeText.implicitWidth + 24
                implicitHeight: badgeText.implicitHeight + 12
                radius: height / 2
                color: Qt.alpha(Theme.primaryContainer, 0.8)
                Label {
                    id: badgeText
                    anchors.centerIn: parent
                    text: "当前 " + root.priceLabel
                    font.pixelSize: 12
                    font.weight: 700
                    font.preferShaping: false
                    color: Theme.onPrimaryContainer
                }
            }
        }

        Item { implicitHeight: 12; visible: !root.folded }

        Flow {
            id: optionsArea
            objectName: "optionsArea"
            visible: !root.folded
            Layout.fillWidth: true
            spacing: 12

            // The one drop-down: here, or in the folded panel's summary row.
            OptionDropdown {
                id: ratioDropdown
                objectName: "ratioDropdown"
                parent: root.folded ? foldedSlot : optionsArea
                width: root.folded ? foldedSlot.width : ChatLayout.dropdownWidth(optionsArea.width)
                label: "尺寸比例"
                value: root.aspectRatio
                items: root.aspectRatios
                interactive: root.interactive
                compact: root.folded
                onPicked: ratio => root.aspectRatioPicked(ratio)
            }
        }

        Item { implicitHeight: 12; visible: !root.folded }

        Label {
            objectName: "priceNote"
            visible: !root.folded
            Layout.fillWidth: true
            text: "当前仅保留常规尺寸比例选择，价格统一 " + root.priceLabel + "。"
            wrapMode: Text.Wrap
            font.pixelSize: 12
            font.preferShaping: false
            lineHeight: 1.45
            color: Theme.onSurfaceVariant
        }
    }
}
