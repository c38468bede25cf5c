import QtQuick
import Qyv.Ui
import Qyv.Update

// The update dialogs as the root window loads them: after its first frame,
// by address, so their module is not part of the program's start. Their
// raised button takes the theme's shape.
UpdateDialogs {
    raisedButtonRadius: Theme.buttonRadius
    raisedButtonElevation: Theme.buttonElevation
}
