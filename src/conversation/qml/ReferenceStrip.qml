pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Qyv.Ui
import Qyv.Conversation

// The reference images of the next send above the input row: numbered
// thumbnails ("图1", "图2", ...) in the order they go into the request, each
// with its own remove button and its name as a tooltip. A thumbnail dragged
// onto another takes its place; the numbers follow. Nothing can be removed
// or moved while `interactive` is false.
Rectangle {
    id: root

    property ChatScreenState chat
    property bool interactive: true
    readonly property ReferenceImagesModel references: root.chat ? root.chat.references : null
    readonly property int count: root.references ? root.references.count : 0

    readonly property int tileSize: 64
    readonly property int tileSpacing: 8

    // The place under a point of the tiles' grid, or -1 beside every place.
    function placeAt(x: real, y: real): int {
        const pitch = root.tileSize + root.tileSpacing;
        const perRow = Math.max(1, Math.floor((tiles.width + root.tileSpacing) / pitch));
        const column = Math.floor(x / pitch);
        const row = Math.floor(y / pitch);
        if (x < 0 || y < 0 || column >= perRow || x - column * pitch > root.tileSize
                || y - row * pitch > root.tileSize)
            return -1;
        const place = row * perRow + column;
        return place < root.count ? place : -1;
    }

    implicitHeight: column.implicitHeight + 24
    radius: 20
    color: Qt.alpha(Theme.surfaceVariant, 0.25)
    border.width: 1
    border.color: Qt.alpha(Theme.outlineVariant, 0.6)

    Column {
        id: column
        x: 12
        y: 12
        width: root.width - 24
        spacing: 8

        Item {
            width: parent.width
            height: header.implicitHeight

            Label {
                id: header
                objectName: "referenceHeader"
                text: "已选择参考图 " + root.count + " / 16"
                color: Theme.primary
                font.weight: Font.DemiBold
            }
            Label {
                anchors.right: parent.right
                visible: root.count > 1
                text: "拖动可调整顺序"
                color: Theme.onSurfaceVariant
                font.pixelSize: 12
            }
        }

        Flow {
            id: tiles
            objectName: "referenceTiles"
            width: parent.width
            spacing: root.tileSpacing
            move: Transition { NumberAnimation { properties: "x,y"; duration: 150; easing.type: Easing.OutQuad } }

            Repeater {
                model: root.references

                // The place of one picture; its tile leaves it while dragged.
                Item {
                    id: slot
                    required property int index
                    required property url source
                    required property string name
                    required property string label

                    objectName: "referenceSlot"
                    width: root.tileSize
                    height: root.tileSize

                    Item {
                        id: tile
                        objectName: "referenceThumb"
                        width: root.tileSize
                        height: root.tileSize
                        z: drag.active ? 10 : 0
                        opacity: drag.active ? 0.85 : 1
                        scale: drag.active ? 1.08 : 1
                        property string label: slot.label
                        property string name: slot.name

                        ToolTip.visible: hover.hovered && !drag.active
                        ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                        ToolTip.text: slot.name

                        HoverHandler { id: hover }

                        Image {
                            id: thumbnail
                            objectName: "referenceThumbnail"
                            anchors.fill: parent
                            source: slot.source
                            sourceSize: Qt.size(128, 128)
                            fillMode: Image.PreserveAspectCrop
                            asynchronous: true
                            cache: false
                            visible: false
                        }
                        RoundedPicture {
                            anchors.fill: parent
                            source: thumbnail
                            radius: 14
                            cropToFill: true
                            visible: thumbnail.status === Image.Ready
                        }

                        // The number the picture is known by in the request.
                        Rectangle {
                            x: 4
                            y: parent.height - height - 4
                            width: badge.implicitWidth + 10
                            height: badge.implicitHeight + 2
                            radius: height / 2
                            color: Qt.rgba(0, 0, 0, 0.55)
                            Label {
                                id: badge
                                objectName: "referenceLabel"
                                anchors.centerIn: parent
                                text: slot.label
                                color: "white"
                                font.pixelSize: 11
                                font.weight: Font.DemiBold
                            }
                        }

                        RoundButton {
                            objectName: "removeReferenceButton"
                            x: parent.width - width + 6
                            y: -6
                            width: 24
                            height: 24
                            padding: 0
                            topInset: 0
                            bottomInset: 0
                            leftInset: 0
                            rightInset: 0
                            enabled: root.interactive
                            Material.background: Theme.surface
                            icon.source: "image://icons/close_rounded"
                            icon.width: 14
                            icon.height: 14
                            ToolTip.visible: hovered
                            ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                            ToolTip.text: "移除图片"
                            onClicked: root.chat.removeReference(slot.index)
                        }

                        DragHandler {
                            id: drag
                            objectName: "referenceDrag"
                            enabled: root.interactive && root.count > 1
                            // The tile follows the pointer; where its centre
                            // comes over another picture's place, it takes
                            // that place. Places are reckoned from the grid,
                            // not from the tiles, which are still sliding.
                            onCentroidChanged: {
                                if (!drag.active)
                                    return;
                                const centre = tile.mapToItem(tiles, tile.width / 2, tile.height / 2);
                                const target = root.placeAt(centre.x, centre.y);
                                if (target >= 0 && target !== slot.index)
                                    root.chat.moveReference(slot.index, target);
                            }
                        }

                        states: State {
                            when: drag.active
                            ParentChange { target: tile; parent: root }
                        }
                    }
                }
            }
        }
    }
}
