pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Qyv.Ui
import Qyv.Conversation

// The gallery: every kept picture of every conversation in a grid, newest
// first, its previews loaded as they scroll into view. A search over the
// descriptions, a filter for favourites, a star on each picture; select with
// a click, Ctrl+click, Shift+click or Ctrl+A, then "导出" (to a folder or one
// ZIP file), "删除" (after a confirm) or "打开所在对话". A double click (or
// Enter) opens the picture large; ←/→ walk the gallery there. It draws the
// GalleryModel and calls its verbs.
Popup {
    id: root

    property ChatScreenState chat: null
    readonly property GalleryModel gallery: root.chat ? root.chat.history.gallery : null

    objectName: "galleryDialog"
    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 960
    height: parent ? parent.height : 820
    padding: 0
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape

    onOpened: {
        root.gallery.refresh();
        grid.forceActiveFocus();
    }
    onClosed: viewer.row = -1

    background: Rectangle { color: Theme.surface }

    // Opens the picture at row large.
    function view(row: int) {
        if (row >= 0 && row < root.gallery.count)
            viewer.row = row;
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The bar: title, search, favourites, what is selected and the
        // actions on it.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: bar.implicitHeight + 16
            color: Theme.surface

            RowLayout {
                id: bar
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 8
                spacing: 8

                Icon {
                    name: "photo_library"
                    size: 24
                    color: Theme.primary
                }
                Label {
                    text: "图库"
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                }
                Label {
                    objectName: "galleryTotal"
                    text: root.gallery ? root.gallery.total + " 张" : ""
                    color: Theme.onSurfaceVariant
                }
                TextField {
                    id: searchField
                    objectName: "gallerySearch"
                    Layout.fillWidth: true
                    Layout.maximumWidth: 360
                    Layout.leftMargin: 12
                    placeholderText: "搜索图片描述"
                    selectByMouse: true
                    // Typing settles before the history is asked.
                    onTextChanged: searchDelay.restart()
                    Keys.onDownPressed: grid.forceActiveFocus()
                    Timer {
                        id: searchDelay
                        interval: 200
                        onTriggered: root.gallery.search = searchField.text
                    }
                }
                ToolButton {
                    objectName: "galleryFavouritesFilter"
                    checkable: true
                    checked: root.gallery ? root.gallery.favouritesOnly : false
                    icon.source: checked ? "image://icons/star" : "image://icons/star_border"
                    icon.color: checked ? "#FFB300" : Theme.primary
                    icon.width: 24
                    icon.height: 24
                    ToolTip.visible: hovered
                    ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                    ToolTip.text: "只看收藏"
                    onToggled: root.gallery.favouritesOnly = checked
                }
                Item { Layout.fillWidth: true }
                // A running export: how far it is, and a way to stop it.
                ProgressBar {
                    objectName: "galleryExportProgress"
                    visible: root.gallery !== null && root.gallery.isBusy
                    Layout.preferredWidth: 120
                    from: 0
                    to: 1
                    value: root.gallery ? root.gallery.exportProgress : 0
                }
                Button {
                    objectName: "galleryStopExport"
                    visible: root.gallery !== null && root.gallery.isBusy
                    text: "停止"
                    flat: true
                    onClicked: root.gallery.stopExport()
                }
                Label {
                    objectName: "gallerySelection"
                    visible: root.gallery && root.gallery.selectedCount > 0
                    text: root.gallery ? "已选择 " + root.gallery.selectedCount + " 张" : ""
                    color: Theme.primary
                }
                Button {
                    id: exportButton
                    objectName: "galleryExport"
                    text: "导出"
                    flat: true
                    enabled: root.gallery && root.gallery.selectedCount > 0 && !root.gallery.isBusy
                    icon.source: "image://icons/download"
                    icon.width: 20
                    icon.height: 20
                    onClicked: exportMenu.open()
                    Menu {
                        id: exportMenu
                        objectName: "galleryExportMenu"
                        y: exportButton.height
                        MenuItem {
                            objectName: "galleryExportFolder"
                            text: "导出到文件夹…"
                            icon.source: "image://icons/folder"
                            onTriggered: root.askFolder()
                        }
                        MenuItem {
                            objectName: "galleryExportZip"
                            text: "导出为 ZIP 文件…"
                            icon.source: "image://icons/folder_zip"
                            onTriggered: root.askZip()
                        }
                    }
                }
                Button {
                    objectName: "galleryDelete"
                    text: "删除"
                    flat: true
                    Material.foreground: Theme.error
                    icon.color: enabled ? Theme.error : Qt.alpha(Theme.onSurface, 0.38)
                    enabled: root.gallery && root.gallery.selectedCount > 0 && !root.gallery.isBusy
                    icon.source: "image://icons/delete_outline"
                    icon.width: 20
                    icon.height: 20
                    onClicked: confirmDelete.open()
                }
                Button {
                    objectName: "galleryOpenConversation"
                    text: "打开所在对话"
                    flat: true
                    enabled: root.gallery && root.gallery.selectedConversation > 0 && root.chat
                             && !root.chat.isLoading
                    icon.source: "image://icons/open_in_new"
                    icon.width: 20
                    icon.height: 20
                    onClicked: root.openConversation(root.gallery.selectedConversation)
                }
                ToolButton {
                    objectName: "galleryClose"
                    icon.source: "image://icons/close_rounded"
                    icon.width: 24
                    icon.height: 24
                    ToolTip.visible: hovered
                    ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                    ToolTip.text: "关闭"
                    onClicked: root.close()
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Qt.alpha(Theme.outlineVariant, 0.6)
        }

        GridView {
            id: grid
            objectName: "galleryGrid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 12
            readonly property int columns: Math.max(1, Math.floor(width / 176))
            cellWidth: Math.floor(width / columns)
            cellHeight: cellWidth
            clip: true
            model: root.gallery
            keyNavigationEnabled: true
            currentIndex: -1
            // A row made ahead above and below: its previews are asked for
            // before it comes into view, while a drag of the scroll bar
            // does not make twice the rows it shows.
            cacheBuffer: cellHeight
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            Keys.onPressed: event => {
                if (event.matches(StandardKey.SelectAll)) {
                    root.gallery.selectAll();
                    event.accepted = true;
                } else if (event.key === Qt.Key_Delete && root.gallery.selectedCount > 0) {
                    confirmDelete.open();
                    event.accepted = true;
                } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && grid.currentIndex >= 0) {
                    root.view(grid.currentIndex);
                    event.accepted = true;
                }
            }
            // The keyboard walks the grid; Space selects the picture walked
            // to (Ctrl+Space adds it), Enter opens it.
            Keys.onSpacePressed: event => {
                if (grid.currentIndex >= 0)
                    root.gallery.select(grid.currentIndex, event.modifiers);
            }

            // Scrolled a screen at a time (a drag of the scroll bar), every
            // row is new: the tiles are taken from a pool rather than made,
            // and each is a few plain items, its preview read off the
            // window's thread from the preview store.
            reuseItems: true
            // Near its end the grid reads on. Asked for here: with reused
            // tiles, the view does not ask the model for more when the tile
            // that comes into view last is taken from its pool.
            function readOnNearTheEnd() {
                if (root.gallery && grid.contentY + grid.height >= grid.contentHeight - 2 * grid.cellHeight)
                    root.gallery.readMore();
            }
            onContentYChanged: grid.readOnNearTheEnd()
            onHeightChanged: grid.readOnNearTheEnd()
            onCountChanged: grid.readOnNearTheEnd()

            delegate: Item {
                id: tile
                required property int index
                required property url source
                required property bool favourite
                required property bool selected
                required property string description
                required property string created

                objectName: "galleryTile"
                width: grid.cellWidth
                height: grid.cellHeight

                Item {
                    id: frame
                    anchors.fill: parent
                    anchors.margins: 6

                    Rectangle {
                        anchors.fill: parent
                        radius: 12
                        color: Theme.grey200
                    }
                    Image {
                        id: preview
                        objectName: "galleryPreview"
                        anchors.fill: parent
                        source: tile.source
                        sourceSize: Qt.size(320, 320)
                        fillMode: Image.PreserveAspectCrop
                        asynchronous: true
                        cache: false
                        visible: false
                    }
                    RoundedPicture {
                        anchors.fill: parent
                        source: preview
                        radius: 12
                        cropToFill: true
                        visible: preview.status === Image.Ready
                    }
                    Rectangle {
                        objectName: "gallerySelectedMark"
                        anchors.fill: parent
                        radius: 12
                        color: tile.selected ? Qt.alpha(Theme.primary, 0.18) : "transparent"
                        border.width: tile.selected ? 3 : (hover.hovered ? 1 : 0)
                        border.color: tile.selected ? Theme.primary : Qt.alpha(Theme.outlineVariant, 0.9)
                        visible: tile.selected || hover.hovered
                    }

                    HoverHandler { id: hover }

                    MouseArea {
                        objectName: "galleryTileArea"
                        anchors.fill: parent
                        acceptedButtons: Qt.LeftButton
                        onClicked: mouse => {
                            grid.forceActiveFocus();
                            root.gallery.select(tile.index, mouse.modifiers);
                            grid.currentIndex = tile.index;
                        }
                        onDoubleClicked: root.view(tile.index)
                    }

                    ToolTip.visible: hover.hovered && !starHover.hovered && tile.description.length > 0
                    ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                    ToolTip.text: tile.description + "\n" + tile.created

                    // The star: a tinted icon on a faint disc, not a
                    // button of the style (which costs a tile several
                    // times over).
                    Item {
                        objectName: "galleryStar"
                        anchors.top: parent.top
                        anchors.right: parent.right
                        anchors.margins: 2
                        width: 36
                        height: 36

                        Rectangle {
                            anchors.centerIn: parent
                            width: 30
                            height: 30
                            radius: 15
                            color: Qt.rgba(0, 0, 0, starHover.hovered ? 0.35 : 0.18)
                            visible: tile.favourite || hover.hovered
                        }
                        Icon {
                            anchors.centerIn: parent
                            name: tile.favourite ? "star" : "star_border"
                            size: 22
                            color: tile.favourite ? "#FFB300" : "white"
                            opacity: tile.favourite || hover.hovered ? 1 : 0.7
                        }
                        HoverHandler {
                            id: starHover
                            cursorShape: Qt.PointingHandCursor
                        }
                        // Takes the press, as a button does: the tile under it
                        // is not clicked too.
                        TapHandler {
                            gesturePolicy: TapHandler.ReleaseWithinBounds
                            onTapped: root.gallery.toggleFavourite(tile.index)
                        }
                        ToolTip.visible: starHover.hovered
                        ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                        ToolTip.text: tile.favourite ? "取消收藏" : "收藏"
                    }
                }
            }
        }

        Label {
            objectName: "galleryEmpty"
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 48
            visible: root.gallery && root.gallery.count === 0
            text: root.gallery && (root.gallery.search.length > 0 || root.gallery.favouritesOnly)
                  ? "没有找到图片" : "还没有图片"
            color: Theme.onSurfaceVariant
        }
    }

    // "删除" asks first.
    Dialog {
        id: confirmDelete
        objectName: "galleryConfirmDelete"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: "删除图片"
        standardButtons: Dialog.Cancel
        Label {
            text: root.gallery ? "确定删除所选的 " + root.gallery.selectedCount
                                 + " 张图片？它们将从历史记录中移除，所在的消息会显示“图片已删除”。" : ""
            wrapMode: Text.Wrap
            width: Math.min(420, root.width - 80)
        }
        footer: DialogButtonBox {
            Button {
                objectName: "galleryConfirmDeleteButton"
                text: "删除"
                flat: true
                // A step that cannot be undone, in the error colour.
                Material.foreground: Theme.error
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
            Button {
                id: deleteCancel
                text: "取消"
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
        // What cannot be undone is not the default: Enter cancels.
        onOpened: deleteCancel.forceActiveFocus(Qt.TabFocusReason)
        onAccepted: root.gallery.deleteSelection()
        onClosed: grid.forceActiveFocus()
    }

    function openConversation(id: double) {
        root.chat.openConversation(id);
        root.close();
    }

    // The dialogs that ask where an export goes, made when first needed.
    Loader {
        id: folderDialogLoader
        active: false
        sourceComponent: FolderDialog {
            title: "导出到文件夹"
            onAccepted: root.gallery.exportSelection(selectedFolder)
        }
    }
    Loader {
        id: zipDialogLoader
        active: false
        sourceComponent: FileDialog {
            title: "导出为 ZIP 文件"
            fileMode: FileDialog.SaveFile
            nameFilters: ["ZIP 文件 (*.zip)"]
            defaultSuffix: "zip"
            selectedFile: "图库.zip"
            onAccepted: root.gallery.exportSelectionToZip(selectedFile)
        }
    }
    function askFolder() {
        folderDialogLoader.active = true;
        folderDialogLoader.item.open();
    }
    function askZip() {
        zipDialogLoader.active = true;
        zipDialogLoader.item.open();
    }

    // One picture large: fitted to the window; ←/→ walk the gallery, Esc or
    // a click beside it goes back to the grid.
    Rectangle {
        id: viewer
        objectName: "galleryViewer"
        property int row: -1
        readonly property var picture: row >= 0 && root.gallery ? root.gallery.at(row) : ({})
        anchors.fill: parent
        visible: row >= 0
        color: Qt.rgba(0, 0, 0, 0.88)
        focus: visible
        onVisibleChanged: {
            if (visible)
                viewer.forceActiveFocus();
            else
                grid.forceActiveFocus();
        }

        function step(by: int) {
            const next = viewer.row + by;
            if (next >= root.gallery.count)
                root.gallery.readMore();
            if (next >= 0 && next < root.gallery.count) {
                viewer.row = next;
                grid.currentIndex = next;
            }
        }

        Keys.onLeftPressed: viewer.step(-1)
        Keys.onRightPressed: viewer.step(1)
        Keys.onEscapePressed: event => {
            viewer.row = -1;
            event.accepted = true;
        }

        MouseArea {
            anchors.fill: parent
            onClicked: viewer.row = -1
        }
        Image {
            id: large
            objectName: "galleryViewerImage"
            anchors.fill: parent
            anchors.margins: 48
            anchors.bottomMargin: 72
            source: viewer.row >= 0 ? (viewer.picture.file ?? "") : ""
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            autoTransform: true
        }
        Label {
            objectName: "galleryViewerText"
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 24
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width - 96, implicitWidth)
            elide: Text.ElideRight
            color: "white"
            text: viewer.row >= 0 ? (viewer.row + 1) + " / " + root.gallery.total + "  ·  "
                                    + (viewer.picture.description ?? "") : ""
        }
        RoundButton {
            objectName: "galleryViewerPrevious"
            anchors.left: parent.left
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            visible: viewer.row > 0
            icon.source: "image://icons/chevron_left"
            icon.color: "white"
            flat: true
            onClicked: viewer.step(-1)
        }
        RoundButton {
            objectName: "galleryViewerNext"
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            visible: viewer.row >= 0 && viewer.row + 1 < root.gallery.total
            icon.source: "image://icons/chevron_right"
            icon.color: "white"
            flat: true
            onClicked: viewer.step(1)
        }
    }
}
