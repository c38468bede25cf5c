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

    fileMode: FileDialog.OpenFiles
    nameFilters: ["图片 (*.bmp *.gif *.jpeg *.jpg *.png)"]
    modality: Qt.NonModal
    onAccepted: picker.chat.pickImageFiles(picker.selectedFiles)

    // The platform's own dialog stands apart from the main window. Where
    // the platform has none, the built-in dialog needs a window to live
    // in, and gets the screen's one.
    function openPicker() {
        picker.parentWindow = null;
        picker.open();
        if (!picker.visible) {
            picker.parentWindow = picker.hostWindow;
            picker.open();
        }
        if (!picker.visible)
            picker.chat.reportPickFailure("无法打开文件选择对话框");
    }
}
