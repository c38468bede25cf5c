pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Qyv.Ui

// One labelled drop-down list: a filled, outlined field showing its caption
// and the current value. It is disabled while `interactive` is false; a
// choice is reported through picked(), closing the list without a choice
// reports nothing.
ComboBox {
    id: root

    required property string label
    required property string value
    required property var items
    property bool interactive: true
    // One line, caption beside the value: the folded options panel's.
    property bool compact: false

    // Fixed texts of the window, in Chinese and plain Latin: drawn without
    // OpenType shaping, so the start reads no shaping tables of the fonts.
    font.preferShaping: false

    signal picked(string value)

    // The value is shown only when it is one of the items.
    readonly property int valueIndex: root.items.indexOf(root.value)

    model: root.items
    currentIndex: root.valueIndex
    enabled: root.interactive
    displayText: root.valueIndex >= 0 ? root.value : ""

    leftPadding: 14
    rightPadding: 14 + (root.indicator ? root.indicator.width : 0)
    topPadding: root.compact ? 4 : 10
    bottomPadding: root.compact ? 4 : 10
    topInset: 0
    bottomInset: 0
    implicitHeight: Math.max(root.compact ? 36 : 56, contentItem.implicitHeight + topPadding + bottomPadding)

    onActivated: index => {
        const chosen = root.items[index];
        // The field follows the owner's value, not its own last choice.
        root.currentIndex = Qt.binding(() => root.valueIndex);
        root.picked(chosen);
    }

    // The theme's arrow is a picture file; the icon set's own is drawn like
    // every other icon (no picture file read at start). The same 40-pixel
    // box as the theme's.
    indicator: Item {
        implicitWidth: 40
        implicitHeight: 40
        x: root.mirrored ? root.padding : root.width - width - root.padding
        y: root.topPadding + (root.availableHeight - height) / 2

        Icon {
            anchors.centerIn: parent
            name: "arrow_drop_down"
            size: 24
            color: root.enabled ? root.Material.foreground : root.Material.hintTextColor
        }
    }

    background: Rectangle {
        radius: 14
        color: Qt.alpha(Theme.surface, 0.92)
        border.width: 1
        border.color: root.activeFocus ? Theme.primary : Qt.alpha(Theme.outline, 0.2)
    }

    contentItem: Grid {
        columns: root.compact ? 2 : 1
        columnSpacing: 8
        rowSpacing: 2
        verticalItemAlignment: Grid.AlignVCenter
        Label {
            objectName: "dropdownCaption"
            text: root.label
            font.pixelSize: root.displayText.length > 0 && !root.compact ? 12 : root.compact ? 13 : 16
            color: Theme.onSurfaceVariant
        }
        Label {
            objectName: "dropdownValue"
            visible: root.displayText.length > 0
            text: root.displayText
            font.pixelSize: root.compact ? 14 : 16
            color: root.enabled ? Theme.onSurface : Qt.alpha(Theme.onSurface, 0.38)
        }
    }
}
