pragma ComponentBehavior: Bound
import QtQuick

// The shadow of a Material surface raised by `elevation` (0 to 3), behind the
// rounded box it fills: the key and ambient shadows of the Material elevation
// recipe, each drawn as four widening translucent rounded rectangles. No
// effect pass and no layer, so a card costs no offscreen texture; no
// repeaters, so a card in a list is quick to build.
Item {
    id: root

    property int elevation: 2
    property real cornerRadius: 0
    // The box is opaque and drawn over the shadow, so only the band of each
    // layer that shows around it is drawn: under software rendering every
    // translucent pixel is blended on the processor at every frame.
    property bool hollow: false

    // offset y, blur, spread and opacity of the key and ambient shadows per
    // elevation (Material 3's levels 1 to 3).
    readonly property var recipes: [
        [],
        [[1, 2, 0, 0.15], [1, 3, 1, 0.08]],
        [[1, 2, 0, 0.15], [2, 6, 2, 0.08]],
        [[1, 3, 0, 0.15], [4, 8, 3, 0.08]]
    ]
    readonly property var shadows: root.recipes[Math.max(0, Math.min(root.elevation, root.recipes.length - 1))]

    // One layer of a shadow, grown around the box by `grow`.
    component Layer: Rectangle {
        required property real grow
        required property real offsetY
        x: -grow
        y: offsetY - grow
        width: root.width + 2 * grow
        height: root.height + 2 * grow
        radius: Math.max(0, root.cornerRadius + grow)
        antialiasing: true
        // Set for the layer's colour; the fill or, hollow, the band's.
        property color shade
        color: root.hollow ? "transparent" : shade
        // The inner edge of the band lies under the box, at least 2 px in
        // from its rounded outline wherever the layer sits.
        border.color: shade
        border.width: root.hollow ? Math.min(grow + Math.abs(offsetY) + 2, Math.min(width, height) / 2) : 0
    }

    // One of the two shadows: from its spread box out to spread + blur, a
    // layer at a time; where all overlap the shadow has its own alpha.
    component Shadow: Item {
        id: shadow
        required property int which
        readonly property var recipe: root.shadows.length > shadow.which ? root.shadows[shadow.which] : [0, 0, 0, 0]
        readonly property real offsetY: shadow.recipe[0]
        readonly property real blur: shadow.recipe[1]
        readonly property real spread: shadow.recipe[2]
        readonly property color layerColor: Qt.rgba(0, 0, 0, 1 - Math.pow(1 - shadow.recipe[3], 1 / 4))
        anchors.fill: parent
        visible: root.shadows.length > shadow.which

        Layer { offsetY: shadow.offsetY; shade: shadow.layerColor; grow: shadow.spread + shadow.blur / 4 }
        Layer { offsetY: shadow.offsetY; shade: shadow.layerColor; grow: shadow.spread + shadow.blur / 2 }
        Layer { offsetY: shadow.offsetY; shade: shadow.layerColor; grow: shadow.spread + shadow.blur * 3 / 4 }
        Layer { offsetY: shadow.offsetY; shade: shadow.layerColor; grow: shadow.spread + shadow.blur }
    }

    Shadow { which: 0 }
    Shadow { which: 1 }
}
