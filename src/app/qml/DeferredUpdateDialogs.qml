import QtQuick
import Qyv.Update

// The update dialogs as the root window loads them: after its first frame,
// by address, so their module is not part of the program's start.
UpdateDialogs {
}
