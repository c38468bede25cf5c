pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qyv.Ui
import Qyv.Conversation

// "设置": the relay profiles (pick one to edit; add, rename, duplicate,
// delete), its API key (masked unless shown, kept in the system's credential
// store), address and model (with the relay's model list). A value the
// environment gives is shown read-only with where it comes from. Enter
// saves, Esc closes.
Dialog {
    id: root

    required property SettingsDialogState settings

    // Whether the key is shown as typed; masked again at every opening.
    property bool showKey: false
    // The field that gets the keyboard at the next opening ("apiKey",
    // "baseUrl", "model"), or the first editable one.
    property string focusField: ""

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
        nameEditor.mode = "";
        root.settings.reload();
    }
    Connections {
        target: root.settings
        function onSaved() { root.close(); }
        // An address that is none: the keyboard goes to it.
        function onBaseUrlErrorChanged() {
            if (root.settings.baseUrlError.length > 0)
                baseUrlField.forceActiveFocus(Qt.TabFocusReason);
        }
    }
    onOpened: {
        const named = { apiKey: keyField, baseUrl: baseUrlField, model: modelField }[root.focusField];
        const first = named && !named.readOnly ? named
                                               : [keyField, baseUrlField, modelField].find(field => !field.readOnly);
        (first ?? saveButton).forceActiveFocus(Qt.TabFocusReason);
    }

    function trySave() {
        if (nameEditor.mode.length > 0)
            nameEditor.accept();
        else if (!root.settings.busy)
            root.settings.save();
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
    component ProfileAction: ToolButton {
        icon.color: Theme.primary
        icon.width: 22
        icon.height: 22
        enabled: !root.settings.busy && nameEditor.mode.length === 0
        Accessible.name: ToolTip.text
        ToolTip.visible: hovered || visualFocus
        ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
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

        FieldLabel { text: "配置" }
        RowLayout {
            Layout.fillWidth: true
            spacing: 2
            ComboBox {
                id: profileBox
                objectName: "profileBox"
                Layout.fillWidth: true
                model: root.settings.profiles
                textRole: "name"
                valueRole: "id"
                currentIndex: root.settings.selectedIndex
                enabled: !root.settings.busy && nameEditor.mode.length === 0
                Accessible.name: "配置"
                onActivated: index => root.settings.selectedId = root.settings.profiles[index].id
            }
            ProfileAction {
                objectName: "addProfileButton"
                icon.source: "image://icons/add"
                ToolTip.text: "新建配置"
                onClicked: nameEditor.begin("add", "")
            }
            ProfileAction {
                objectName: "renameProfileButton"
                icon.source: "image://icons/edit"
                ToolTip.text: "重命名"
                visible: !root.settings.selectedIsDefault
                onClicked: nameEditor.begin("rename", root.settings.selectedName)
            }
            ProfileAction {
                objectName: "duplicateProfileButton"
                icon.source: "image://icons/content_copy"
                ToolTip.text: "复制此配置"
                onClicked: root.settings.duplicateProfile()
            }
            ProfileAction {
                objectName: "deleteProfileButton"
                icon.source: "image://icons/delete"
                ToolTip.text: "删除此配置"
                visible: !root.settings.selectedIsDefault
                onClicked: deleteConfirm.open()
            }
        }
        // The name of a new profile, or the new name of this one.
        RowLayout {
            id: nameEditor
            objectName: "profileNameEditor"
            property string mode: ""
            visible: mode.length > 0
            Layout.fillWidth: true
            spacing: 8
            function begin(what, name) {
                nameEditor.mode = what;
                nameField.text = name;
                nameField.selectAll();
                nameField.forceActiveFocus(Qt.TabFocusReason);
            }
            function accept() {
                const ok = nameEditor.mode === "add" ? root.settings.addProfile(nameField.text)
                                                     : root.settings.renameProfile(nameField.text);
                if (ok)
                    nameEditor.mode = "";
            }
            TextField {
                id: nameField
                objectName: "profileNameField"
                Layout.fillWidth: true
                selectByMouse: true
                placeholderText: nameEditor.mode === "add" ? "新配置的名称，例如：备用中转" : "新的名称"
                Accessible.name: "配置名称"
                onAccepted: nameEditor.accept()
                Keys.onEscapePressed: event => {
                    nameEditor.mode = "";
                    event.accepted = true;
                }
            }
            Button {
                objectName: "profileNameOkButton"
                text: nameEditor.mode === "add" ? "新建" : "重命名"
                highlighted: true
                onClicked: nameEditor.accept()
            }
            Button {
                text: "取消"
                flat: true
                onClicked: nameEditor.mode = ""
            }
        }

        // A key an earlier version wrote into the .env file in the clear.
        Rectangle {
            objectName: "envKeyOffer"
            visible: root.settings.envKeyOffer && root.settings.selectedIsDefault
            Layout.fillWidth: true
            Layout.topMargin: 4
            implicitHeight: offerColumn.implicitHeight + 20
            radius: 12
            color: Qt.alpha(Theme.primaryContainer, 0.5)
            ColumnLayout {
                id: offerColumn
                anchors.fill: parent
                anchors.margins: 10
                spacing: 6
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.WrapAnywhere
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: Theme.onPrimaryContainer
                    text: "API 密钥以明文保存在 " + root.settings.envKeyFile + "，本机其他程序都能读取。可以把它迁移到系统凭据中（迁移后从该文件删除）。"
                }
                RowLayout {
                    spacing: 8
                    Button {
                        objectName: "moveEnvKeyButton"
                        text: "迁移到系统凭据"
                        highlighted: true
                        enabled: !root.settings.busy
                        onClicked: root.settings.moveEnvKeyToStore()
                    }
                    Button {
                        objectName: "keepEnvKeyButton"
                        text: "保留在 .env 文件"
                        flat: true
                        enabled: !root.settings.busy
                        onClicked: root.settings.keepEnvKey()
                    }
                }
            }
        }

        FieldLabel { text: "API 密钥"; Layout.topMargin: 4 }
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
                ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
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
        Label {
            objectName: "keyPlaceNote"
            visible: text.length > 0
            Layout.fillWidth: true
            wrapMode: Text.WrapAnywhere
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: Theme.onSurfaceVariant
            text: root.settings.keyPlaceNote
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
        Label {
            objectName: "baseUrlError"
            visible: text.length > 0
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: Theme.error
            text: root.settings.baseUrlError
        }

        FieldLabel { text: "模型"; Layout.topMargin: 4 }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            // Typed by hand, or picked from the relay's list once fetched.
            ComboBox {
                id: modelBox
                objectName: "modelBox"
                Layout.fillWidth: true
                editable: true
                model: root.settings.models
                // The list opens at the model written in the field.
                currentIndex: root.settings.models.indexOf(root.settings.model)
                Accessible.name: "模型"
                onActivated: index => {
                    if (!modelField.readOnly)
                        root.settings.model = root.settings.models[index];
                }
                contentItem: SettingField {
                    id: modelField
                    objectName: "modelField"
                    text: root.settings.model
                    readOnly: root.settings.modelEnvironmentNote.length > 0
                    placeholderText: root.settings.defaultModel
                    Accessible.name: "模型"
                    background: null
                    leftPadding: 12
                    onTextEdited: root.settings.model = text
                }
            }
            Button {
                id: fetchModelsButton
                objectName: "fetchModelsButton"
                text: root.settings.modelsLoading ? "正在获取…" : "获取模型列表"
                flat: true
                enabled: !root.settings.modelsLoading
                ToolTip.visible: hovered || visualFocus
                ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                ToolTip.text: "向接口地址请求 /v1/models，列出可用的模型"
                onClicked: root.settings.fetchModels()
                Keys.onReturnPressed: root.settings.fetchModels()
                Keys.onEnterPressed: root.settings.fetchModels()
            }
        }
        Label {
            objectName: "modelsNote"
            visible: text.length > 0
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: root.settings.modelsFailed ? Theme.error : Theme.onSurfaceVariant
            text: root.settings.modelsNote
        }
        Button {
            objectName: "trustModelsEndpointButton"
            visible: root.settings.modelsNeedTrust
            flat: true
            text: "发送并获取模型列表"
            Accessible.name: text
            onClicked: root.settings.trustEndpointAndFetchModels()
        }
        EnvironmentNote {
            objectName: "modelNote"
            text: root.settings.modelEnvironmentNote
        }

        Switch {
            id: streamSwitch
            objectName: "streamSwitch"
            Layout.fillWidth: true
            Layout.leftMargin: -8
            text: "流式接收（长时间生成不易被网关断开）"
            checked: root.settings.stream
            enabled: root.settings.streamEnvironmentNote.length === 0
            Accessible.name: text
            ToolTip.visible: hovered || visualFocus
            ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
            ToolTip.text: "边生成边接收进度，网关不会因长时间无数据而断开"
            onToggled: root.settings.stream = checked
            Keys.onReturnPressed: root.trySave()
            Keys.onEnterPressed: root.trySave()
        }
        EnvironmentNote {
            objectName: "streamNote"
            text: root.settings.streamEnvironmentNote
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
        // No credential store answered: the key may go into the profiles
        // file in the clear, if the user says so.
        ColumnLayout {
            objectName: "clearTextOffer"
            visible: root.settings.storeUnavailable.length > 0
            Layout.fillWidth: true
            spacing: 6
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Icon {
                    name: "warning"
                    size: 18
                    color: Theme.error
                }
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.WrapAnywhere
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: Theme.onSurfaceVariant
                    text: "可以改为把密钥以明文保存在 " + root.settings.profilesFilePath + "：本机的其他程序都能读取它。"
                }
            }
            Button {
                objectName: "saveInClearButton"
                text: "以明文保存密钥"
                enabled: !root.settings.busy
                onClicked: root.settings.saveKeepingKeyInClear()
            }
        }
    }

    // Deleting a profile asks first.
    Dialog {
        id: deleteConfirm
        objectName: "deleteProfileConfirm"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: "删除配置"
        width: Math.min(420, (parent ? parent.width : 420) - 48)
        // What cannot be undone is not the default: Enter cancels.
        onOpened: deleteCancel.forceActiveFocus(Qt.TabFocusReason)
        Label {
            width: deleteConfirm.availableWidth
            wrapMode: Text.Wrap
            text: "删除“" + root.settings.selectedName + "”？它的 API 密钥也会从系统凭据中删除。"
        }
        footer: DialogButtonBox {
            Button {
                objectName: "deleteProfileConfirmButton"
                text: "删除"
                flat: true
                // A step that cannot be undone, in the error colour.
                Material.foreground: Theme.error
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
            }
            Button {
                id: deleteCancel
                text: "取消"
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            onClicked: button => {
                if (button.DialogButtonBox.buttonRole === DialogButtonBox.DestructiveRole)
                    root.settings.deleteProfile();
                deleteConfirm.close();
            }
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
                ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                ToolTip.text: "不保存，关闭（Esc）"
                onClicked: root.close()
                Keys.onReturnPressed: root.close()
                Keys.onEnterPressed: root.close()
            }
            Button {
                id: saveButton
                objectName: "settingsSaveButton"
                text: "保存"
                highlighted: true
                enabled: !root.settings.busy
                ToolTip.visible: hovered || visualFocus
                ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                ToolTip.text: "保存并使用此配置，下一次生成即使用（Enter）"
                onClicked: root.trySave()
                Keys.onReturnPressed: root.trySave()
                Keys.onEnterPressed: root.trySave()
            }
        }
    }
}
