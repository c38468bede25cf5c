pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qyv.Ui
import Qyv.Conversation

// The options of the next request, above the composer: the ratio drop-down,
// the price badge and a note. It keeps no state; the screen owns the options.
Rectangle {
    id: root

    required property string aspectRatio
    required property var aspectRatios
    required property string priceLabel
    // False while a request is in flight: the drop-down is disabled.
    property bool interactive: true

    signal aspectRatioPicked(string ratio)

    implicitHeight: column.implicitHeight + 32
    radius: 20
    color: Qt.alpha(Theme.surfaceVariant, 0.18)
    border.width: 1
    border.color: Qt.alpha(Theme.outline, 0.12)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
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

        Item { implicitHeight: 12 }

        Flow {
            id: optionsArea
            objectName: "optionsArea"
            Layout.fillWidth: true
            spacing: 12

            OptionDropdown {
                objectName: "ratioDropdown"
                width: ChatLayout.dropdownWidth(optionsArea.width)
                label: "尺寸比例"
                value: root.aspectRatio
                items: root.aspectRatios
                interactive: root.interactive
                onPicked: ratio => root.aspectRatioPicked(ratio)
            }
        }

        Item { implicitHeight: 12 }

        Label {
            objectName: "priceNote"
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
