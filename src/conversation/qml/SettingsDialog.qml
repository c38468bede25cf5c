pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qyv.Ui
import Qyv.Conversation

// "设置": the API key (masked unless shown), the service's address and the
// model, saved into the application's own .env file. A value the environment
// gives is shown read-only with where it comes from. Enter saves, Esc closes.
Dialog {
    id: root

    required property SettingsDialogState settings

    // Whether the key is shown as typed; masked again at every opening.
    property bool showKey: false

    objectName: "settingsDialog"
    title: "设置"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(520, (parent ? parent.width : 520) - 48)
    modal: true
    focus: true
    // A stray click beside the dialog does not throw away what was typed.
    closePolicy: Popup.CloseOnEscape

    onAboutToShow: {
        root.showKey = false;
        root.settings.reload();
    }
    onOpened: {
        const first = [keyField, baseUrlField, modelField].find(field => !field.readOnly);
        (first ?? saveButton).forceActiveFocus(Qt.TabFocusReason);
    }

    function trySave() {
        if (root.settings.save())
            root.close();
    }

    component FieldLabel: Label {
        font.pixelSize: 13
        font.weight: Font.Medium
        color: Theme.onSurfaceVariant
    }
    component EnvironmentNote: Label {
        visible: text.length > 0
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: Theme.primary
    }
    component SettingField: TextField {
        Layout.fillWidth: true
        selectByMouse: true
        // A read-only value is shown dimmed but can still be selected.
        opacity: readOnly ? 0.7 : 1
        onAccepted: root.trySave()
    }

    ColumnLayout {
        objectName: "settingsContent"
        anchors.fill: parent
        spacing: 8
        // What assistive tools announce (a popup itself carries no name).
        Accessible.role: Accessible.Dialog
        Accessible.name: "设置"

        FieldLabel { text: "API 密钥" }
        RowLayout {
            Layout.fillWidth: true
            spacing: 4
            SettingField {
                id: keyField
                objectName: "apiKeyField"
                text: root.settings.apiKey
                readOnly: root.settings.apiKeyEnvironmentNote.length > 0
                echoMode: root.showKey ? TextInput.Normal : TextInput.Password
                placeholderText: "sk-..."
                Accessible.name: "API 密钥"
                onTextEdited: root.settings.apiKey = text
            }
            ToolButton {
                id: showKeyButton
                objectName: "showKeyButton"
                checkable: true
                checked: root.showKey
                icon.source: root.showKey ? "image://icons/visibility_off" : "image://icons/visibility"
                icon.color: Theme.primary
                icon.width: 22
                icon.height: 22
                Accessible.name: ToolTip.text
                ToolTip.visible: hovered || visualFocus
                ToolTip.text: root.showKey ? "隐藏密钥" : "显示密钥"
                onToggled: root.showKey = checked
                function flip() {
                    toggle();
                    toggled();
                }
                Keys.onReturnPressed: flip()
                Keys.onEnterPressed: flip()
            }
        }
        EnvironmentNote {
            objectName: "apiKeyNote"
            text: root.settings.apiKeyEnvironmentNote
        }

        FieldLabel { text: "接口地址"; Layout.topMargin: 4 }
        SettingField {
            id: baseUrlField
            objectName: "baseUrlField"
            text: root.settings.baseUrl
            readOnly: root.settings.baseUrlEnvironmentNote.length > 0
            placeholderText: root.settings.defaultBaseUrl
            inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
            Accessible.name: "接口地址"
            onTextEdited: root.settings.baseUrl = text
        }
        EnvironmentNote {
            objectName: "baseUrlNote"
            text: root.settings.baseUrlEnvironmentNote
        }

        FieldLabel { text: "模型"; Layout.topMargin: 4 }
        SettingField {
            id: modelField
            objectName: "modelField"
            text: root.settings.model
            readOnly: root.settings.modelEnvironmentNote.length > 0
            placeholderText: root.settings.defaultModel
            Accessible.name: "模型"
            onTextEdited: root.settings.model = text
        }
        EnvironmentNote {
            objectName: "modelNote"
            text: root.settings.modelEnvironmentNote
        }

        Label {
            objectName: "settingsFilePath"
            Layout.fillWidth: true
            Layout.topMargin: 4
            wrapMode: Text.WrapAnywhere
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: Theme.onSurfaceVariant
            text: root.settings.filePath.length > 0 ? "保存到：" + root.settings.filePath
                                                    : "找不到保存设置的文件夹"
        }
        Label {
            objectName: "settingsError"
            visible: text.length > 0
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: Theme.error
            text: root.settings.error
        }
    }

    footer: Item {
        implicitHeight: buttons.implicitHeight + 16
        RowLayout {
            id: buttons
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.top: parent.top
            spacing: 8
            Button {
                objectName: "settingsCancelButton"
                text: "取消"
                flat: true
                ToolTip.visible: hovered || visualFocus
                ToolTip.text: "不保存，关闭 (Esc)"
                onClicked: root.close()
                Keys.onReturnPressed: root.close()
                Keys.onEnterPressed: root.close()
            }
            Button {
                id: saveButton
                objectName: "settingsSaveButton"
                text: "保存"
                highlighted: true
                ToolTip.visible: hovered || visualFocus
                ToolTip.text: "保存到设置文件，下一次生成即使用 (Enter)"
                onClicked: root.trySave()
                Keys.onReturnPressed: root.trySave()
                Keys.onEnterPressed: root.trySave()
            }
        }
    }
}
