pragma ComponentBehavior: Bound
import QtQuick

// The shadow of a Material surface raised by `elevation` (0 to 3), behind the
// rounded box it fills: the key and ambient shadows of the Material elevation
// recipe, each drawn as a few widening translucent rounded rectangles. No effect pass and no layer, so a card costs no offscreen
// texture.
Item {
    id: root

    property int elevation: 2
    property real cornerRadius: 0

    // offset y, blur, spread and opacity of the key and ambient shadows per
    // elevation (Material 3's levels 1 to 3).
    readonly property var recipes: [
        [],
        [[1, 2, 0, 0.15], [1, 3, 1, 0.08]],
        [[1, 2, 0, 0.15], [2, 6, 2, 0.08]],
        [[1, 3, 0, 0.15], [4, 8, 3, 0.08]]
    ]
    readonly property var shadows: root.recipes[Math.max(0, Math.min(root.elevation, root.recipes.length - 1))]
    readonly property int layers: 4

    Repeater {
        model: root.shadows

        Item {
            id: shadow
            required property var modelData
            readonly property real offsetY: modelData[0]
            readonly property real blur: modelData[1]
            readonly property real spread: modelData[2]
            readonly property real alpha: modelData[3]
            anchors.fill: parent

            Repeater {
                model: root.layers

                Rectangle {
                    required property int index
                    // From the spread box out to spread + blur, a layer at a
                    // time; where all overlap the shadow has its own alpha.
                    readonly property real grow: shadow.spread + shadow.blur * (index + 1) / root.layers
                    x: -grow
                    y: shadow.offsetY - grow
                    width: shadow.width + 2 * grow
                    height: shadow.height + 2 * grow
                    radius: Math.max(0, root.cornerRadius + grow)
                    antialiasing: true
                    color: Qt.rgba(0, 0, 0, 1 - Math.pow(1 - shadow.alpha, 1 / root.layers))
                }
            }
        }
    }
}
