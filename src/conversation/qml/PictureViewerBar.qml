pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qyv.Ui
import Qyv.Conversation

// The picture viewer's bar: the picture's name, its pixel size and bytes,
// its place among the conversation's pictures, and the buttons: previous,
// next, zoom out, zoom in, fit / 100 %, save, copy, use as reference, close.
Rectangle {
    id: root

    required property PictureViewerState viewer
    required property PictureZoom zoom
    required property ImageDownloadActionState download
    // The picture's own size in pixels (empty while it loads).
    property size pixelSize

    signal previousRequested()
    signal nextRequested()
    signal closeRequested()

    implicitHeight: 64
    color: Qt.rgba(0.07, 0.07, 0.09, 0.96)

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 2

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Label {
                objectName: "viewerName"
                Layout.fillWidth: true
                text: root.viewer.name
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 14
                font.weight: Font.DemiBold
                elide: Text.ElideMiddle
            }
            Label {
                objectName: "viewerDetails"
                Layout.fillWidth: true
                readonly property string counter: root.viewer.count > 1
                    ? (root.viewer.index + 1) + " / " + root.viewer.count : ""
                readonly property string sizes: (root.viewer.byteCount, root.viewer.details(root.pixelSize))
                text: [sizes, counter].filter(part => part.length > 0).join(" · ")
                color: Qt.rgba(1, 1, 1, 0.7)
                font.pixelSize: 12
                elide: Text.ElideRight
            }
        }

        ViewerButton {
            objectName: "viewerPrevious"
            iconName: "chevron_left"
            tip: "上一张（←）"
            enabled: root.viewer.hasPrevious
            onClicked: root.previousRequested()
        }
        ViewerButton {
            objectName: "viewerNext"
            iconName: "chevron_right"
            tip: "下一张（→）"
            enabled: root.viewer.hasNext
            onClicked: root.nextRequested()
        }
        ViewerButton {
            objectName: "viewerZoomOut"
            iconName: "zoom_out"
            tip: "缩小（-）"
            enabled: !root.zoom.isFitted
            onClicked: root.zoom.zoomOut()
        }
        Label {
            objectName: "viewerPercent"
            Layout.preferredWidth: 48
            horizontalAlignment: Text.AlignHCenter
            text: root.zoom.percent + "%"
            color: "white"
            font.pixelSize: 12
        }
        ViewerButton {
            objectName: "viewerZoomIn"
            iconName: "zoom_in"
            tip: "放大（+）"
            onClicked: root.zoom.zoomIn()
        }
        ViewerButton {
            objectName: "viewerFit"
            iconName: "fit_screen"
            tip: root.zoom.isFitted ? "原始大小（双击）" : "适应窗口（双击）"
            onClicked: root.zoom.toggleAt(Qt.point(root.zoom.viewportSize.width / 2,
                                                   root.zoom.viewportSize.height / 2))
        }

        ToolSeparator {
            Layout.preferredHeight: 32
        }

        ViewerButton {
            objectName: "viewerDownload"
            visible: root.viewer.isGenerated
            iconName: "download"
            tip: root.download.isDownloading ? "正在下载..." : "下载"
            enabled: !root.download.isDownloading
            onClicked: root.download.handleDownload()
        }
        ViewerButton {
            objectName: "viewerCopy"
            iconName: "content_copy"
            tip: "复制图片"
            onClicked: root.viewer.copyPicture()
        }
        ViewerButton {
            objectName: "viewerUseAsReference"
            iconName: "add_photo_alternate"
            tip: "用作参考图"
            onClicked: root.viewer.useAsReference()
        }
        ViewerButton {
            objectName: "viewerClose"
            iconName: "close_rounded"
            tip: "关闭（Esc）"
            onClicked: root.closeRequested()
        }
    }
}
