import QtQuick
import Qt5Compat.GraphicalEffects

// The layer effect that rounds the corners of the item it is set on. Views
// create it on first use, so the effect module loads only when a picture is
// shown.
OpacityMask {
    id: mask
    property real radius: 16
    maskSource: Rectangle {
        width: mask.width
        height: mask.height
        radius: mask.radius
    }
}
