pragma ComponentBehavior: Bound
import QtQuick

// The shadow of a Material surface raised by `elevation` (0 to 3), behind the
// rounded box it fills: the key and ambient shadows of the Material elevation
// recipe, each a SoftShadow of four widening translucent rounded rectangles.
// No effect pass and no layer, so a card costs no offscreen texture; no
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

    // One of the two shadows: from its spread box out to spread + blur, a
    // layer at a time; where all overlap the shadow has its own alpha.
    component Shadow: SoftShadow {
        id: shadow
        required property int which
        readonly property var recipe: root.shadows.length > shadow.which ? root.shadows[shadow.which] : [0, 0, 0, 0]
        anchors.fill: parent
        visible: root.shadows.length > shadow.which
        cornerRadius: root.cornerRadius
        hollow: root.hollow
        offsetY: shadow.recipe[0]
        // The recipe's blur is how far the shadow reaches past its spread.
        blur: 2 * shadow.recipe[1]
        spread: shadow.recipe[2]
        color: Qt.rgba(0, 0, 0, shadow.recipe[3])
    }

    Shadow { which: 0 }
    Shadow { which: 1 }
}
