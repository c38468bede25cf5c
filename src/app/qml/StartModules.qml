import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import QtQuick.Templates as T
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Basic
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Qyv.Ui
import Qyv.Conversation

// Every module the window's first frame uses, Qt's style modules included,
// and nothing else. The program loads this before the window (see
// AppSetup::loadWindow): each module's first import in an engine waits for
// the GUI thread, so they are all taken here, and the window's files then
// compile on the loader thread without waiting for it. A module missing
// here costs only time: the window's load waits for it then.
QtObject {}
