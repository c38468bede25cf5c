import QtQuick

// Shows an Image's picture with rounded corners, drawn straight from the
// picture's texture: no layer, no offscreen pass. Hide the Image itself
// (visible: false) and fill it with this item.
ShaderEffect {
    // The Image whose picture is shown.
    property Item source
    property real radius: 16
    // Whether the picture covers the item in its own proportions, cropped
    // about its centre (as Image.PreserveAspectCrop), rather than
    // stretched over it.
    property bool cropToFill: false

    readonly property size boxSize: Qt.size(width, height)
    // The part of the picture shown, as fractions of its size.
    readonly property rect crop: {
        const pictureWidth = source ? source.implicitWidth : 0;
        const pictureHeight = source ? source.implicitHeight : 0;
        if (!cropToFill || pictureWidth <= 0 || pictureHeight <= 0 || width <= 0 || height <= 0)
            return Qt.rect(0, 0, 1, 1);
        const scale = Math.max(width / pictureWidth, height / pictureHeight);
        const shownWidth = width / scale / pictureWidth;
        const shownHeight = height / scale / pictureHeight;
        return Qt.rect((1 - shownWidth) / 2, (1 - shownHeight) / 2, shownWidth, shownHeight);
    }

    // The picture is read where it is, in the texture atlas too, rather
    // than copied out of it.
    supportsAtlasTextures: true
    fragmentShader: "qrc:/Qyv/Conversation/shaders/rounded_picture.frag.qsb"
}
