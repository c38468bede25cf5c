pragma ComponentBehavior: Bound
import QtQuick
import Qyv.Ui
import Qyv.Conversation

// One generated picture of a bubble: its frame (or the deleted picture's
// place) and its download card. Made by the bubble when the picture first
// comes near the part of the list on screen.
Column {
    id: root

    // The ChatBubble and its Repeater's entry (index, modelData, deleted);
    // either may be gone first when the list lets its views go.
    required property ChatBubble bubble
    required property Item entry

    width: root.entry?.width ?? 0

    DeletedPicture {
        visible: root.entry?.deleted ?? false
        width: (root.bubble?.fittedLimits.width ?? 0)
        height: visible ? 120 : 0
        x: (root.bubble?.sideX(width) ?? 0)
    }
    ChatImageFrame {
        objectName: "generatedImageFrame"
        visible: !(root.entry?.deleted ?? false)
        x: (root.bubble?.sideX(width) ?? 0)
        width: picture.implicitWidth
        height: picture.implicitHeight
        NetworkPicture {
            id: picture
            anchors.fill: parent
            url: (root.entry?.modelData ?? {}).url
            inlineSource: (root.entry?.modelData ?? {}).inlineSource ?? ""
            record: (root.entry?.modelData ?? {}).record ?? null
            availableWidth: root.entry?.width ?? 0
            limits: root.bubble?.pictureLimits ?? Qt.size(0, 0)
            history: root.bubble?.history ?? null
            pooled: root.bubble?.pooled ?? true
        }
        PictureTapArea {
            objectName: "generatedPictureTapArea"
            anchors.fill: parent
            pooled: root.bubble?.pooled ?? true
            onOpenRequested: root.bubble.pictureOpened(true, root.entry.index)
            onDownloadRequested: downloadAction.downloadState.handleDownload()
            savedPath: root.bubble?.chat ? (root.bubble.chat.savedPictures.revision,
                                            root.bubble.chat.savedPictures.pathOf((root.entry?.modelData ?? {}).url ?? ""))
                                         : ""
            onShowInFolderRequested: root.bubble.chat.savedPictures.showInFolder(savedPath)
            onCopyRequested: root.bubble.chat.copyPicture(root.bubble.timestamp, true, root.entry.index)
            onReferenceRequested: root.bubble.chat.useAsReference(root.bubble.timestamp, true,
                                                            root.entry.index)
        }
    }
    Item { width: 1; height: 8 }
    ImageDownloadAction {
        id: downloadAction
        objectName: "downloadAction"
        visible: !(root.entry?.deleted ?? false)
        width: root.entry?.width ?? 0
        url: (root.entry?.modelData ?? {}).url
        fileName: (root.entry?.modelData ?? {}).fileName
        mimeType: (root.entry?.modelData ?? {}).mimeType
        image: (root.entry?.modelData ?? {}).record
        alignment: root.bubble?.sideAlignment ?? Qt.AlignLeft
        snackBarHost: root.bubble?.snackBarHost ?? null
        keptImages: root.bubble?.history ?? null
    }
}
