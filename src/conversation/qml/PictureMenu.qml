pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The actions on one picture of a bubble, opened by a right click, a long
// press or the menu key: save it, copy it, use it as the reference image.
// Reference pictures have no address to save from, so no "下载".
Menu {
    id: root

    property bool canDownload: true

    signal downloadRequested()
    signal copyRequested()
    signal referenceRequested()

    // A menu shows every item it holds: one without "下载" goes without it.
    Component.onCompleted: {
        if (!root.canDownload)
            root.removeItem(downloadItem);
    }

    MenuItem {
        id: downloadItem
        objectName: "menuDownload"
        text: "下载"
        onTriggered: root.downloadRequested()
    }
    MenuItem {
        objectName: "menuCopyPicture"
        text: "复制图片"
        onTriggered: root.copyRequested()
    }
    MenuItem {
        objectName: "menuUseAsReference"
        text: "用作参考图"
        onTriggered: root.referenceRequested()
    }
}
