pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The actions on one picture of a bubble, opened by a right click, a long
// press or the menu key: save it, show the saved file in its folder, copy
// it, use it as the reference image. Reference pictures have no address to
// save from, so no "下载".
Menu {
    id: root

    property bool canDownload: true
    // The file the picture was saved as; "在文件夹中显示" only with one.
    property string savedPath: ""

    signal downloadRequested()
    signal showInFolderRequested()
    signal copyRequested()
    signal referenceRequested()

    // A menu shows every item it holds: one without "下载" goes without it.
    Component.onCompleted: {
        if (!root.canDownload) {
            root.removeItem(downloadItem);
            root.removeItem(showInFolderItem);
        }
    }

    MenuItem {
        id: downloadItem
        objectName: "menuDownload"
        text: "下载"
        onTriggered: root.downloadRequested()
    }
    MenuItem {
        id: showInFolderItem
        objectName: "menuShowInFolder"
        text: "在文件夹中显示"
        visible: root.savedPath.length > 0
        height: visible ? implicitHeight : 0
        onTriggered: root.showInFolderRequested()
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
