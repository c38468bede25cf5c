import QtQuick
import QtQuick.Dialogs
import Qyv.Conversation

// The file-open dialog of the composer: several pictures may be picked at
// once. The screen creates it the first time
// an image is picked, so the dialog module stays out of the screen's start.
FileDialog {
    id: picker

    property ChatScreenState chat
    // The window the built-in dialog lives in where the platform has none.
    property Window hostWindow

    // The dialog was closed, with or without a pick.
    signal finished()

    title: "选择参考图"
    fileMode: FileDialog.OpenFiles
    nameFilters: ["图片 (*.bmp *.gif *.jpeg *.jpg *.png)"]
    modality: Qt.NonModal
    onAccepted: {
        picker.chat.pickImageFiles(picker.selectedFiles);
        picker.finished();
    }
    onRejected: picker.finished()

    // The platform's own dialog stands apart from the main window. Where
    // the platform has none, the built-in dialog needs a window to live
    // in, and gets the screen's one. It opens where a picture was picked
    // last (the Pictures folder the first time).
    function openPicker() {
        picker.currentFolder = picker.chat.pickerFolder();
        picker.parentWindow = null;
        picker.open();
        if (!picker.visible) {
            picker.parentWindow = picker.hostWindow;
            picker.open();
            if (picker.visible)
                picker.useOwnRows();
        }
        // Windows' own dialog opens only as a modal one (its helper refuses
        // to show a non-modal one); Qt runs it on a thread of its own, so
        // the window's loop goes on.
        if (!picker.visible) {
            picker.modality = Qt.WindowModal;
            picker.open();
        }
        if (!picker.visible)
            picker.chat.reportPickFailure("无法打开文件选择对话框");
    }

    // The built-in dialog's rows write sizes as "4.00 KiB": it shows the
    // app's own rows instead (see PickerFileDelegate).
    property QtObject builtInDialog: null
    property Component fileRow: Component {
        PickerFileDelegate {
            dialog: picker.builtInDialog
        }
    }
    function useOwnRows() {
        const list = picker.findNamed(picker.hostWindow.contentItem.parent, "fileDialogListView");
        if (!list || list.delegate === picker.fileRow)
            return;
        picker.builtInDialog = ChatLayout.popupOf(list);
        list.delegate = picker.fileRow;
    }
    function findNamed(item: Item, name: string): Item {
        if (!item)
            return null;
        if (item.objectName === name)
            return item;
        for (let i = 0; i < item.children.length; ++i) {
            const found = picker.findNamed(item.children[i], name);
            if (found)
                return found;
        }
        return null;
    }
}
