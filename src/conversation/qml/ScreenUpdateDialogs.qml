import QtQuick
import Qyv.Update

// The update dialogs as the chat screen loads them: after its first frame,
// by address, so their module is not part of the screen's start.
UpdateDialogs {
}
