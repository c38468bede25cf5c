pragma ComponentBehavior: Bound
import QtQuick

// A soft shadow behind a rounded box, drawn as four widening translucent
// rounded rectangles: no effect pass, no effect module to load at start-up,
// and no repeater to build with every message. Fill the box it shades;
// offsetY moves it down, spread grows it on every side before it fades, blur
// sets how far it fades.
Item {
    id: root
    property real cornerRadius: 0
    property color color: Qt.rgba(0, 0, 0, 0.1)
    property real blur: 8
    property real offsetY: 2
    property real spread: 0
    // The box is opaque and drawn over the shadow, so only the band of each
    // layer that shows around it is drawn. Under software rendering every
    // translucent pixel is blended on the processor at every frame: a
    // shadow under a picture costs four blends of the picture's whole area
    // without this.
    property bool hollow: false

    // Where all four layers overlap the shadow has the colour's own alpha;
    // it fades a layer at a time towards the outer edge.
    readonly property color layerColor: Qt.rgba(root.color.r, root.color.g, root.color.b,
                                                1 - Math.pow(1 - root.color.a, 1 / 4))

    component Layer: Rectangle {
        // How far this layer reaches out of the box.
        required property real grow
        x: -grow
        y: root.offsetY - grow
        width: root.width + 2 * grow
        height: root.height + 2 * grow
        radius: root.cornerRadius + grow
        antialiasing: true
        color: root.hollow ? "transparent" : root.layerColor
        // The inner edge of the band lies under the box, at least 2 px in
        // from its rounded outline wherever the layer sits.
        border.color: root.layerColor
        border.width: root.hollow ? Math.min(grow + Math.abs(root.offsetY) + 2, Math.min(width, height) / 2) : 0
    }

    Layer { grow: root.spread + root.blur / 8 }
    Layer { grow: root.spread + root.blur / 4 }
    Layer { grow: root.spread + root.blur * 3 / 8 }
    Layer { grow: root.spread + root.blur / 2 }
}
