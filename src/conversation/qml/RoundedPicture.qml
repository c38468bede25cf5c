import QtQuick

// Shows an Image's picture with rounded corners, drawn straight from the
// picture's texture: no layer, no offscreen pass. Hide the Image itself
// (visible: false) and fill it with this item.
ShaderEffect {
    // The Image whose picture is shown.
    property Item source
    property real radius: 16

    readonly property size boxSize: Qt.size(width, height)

    // The picture is read where it is, in the texture atlas too, rather
    // than copied out of it.
    supportsAtlasTextures: true
    fragmentShader: "qrc:/Qyv/Conversation/shaders/rounded_picture.frag.qsb"
}
