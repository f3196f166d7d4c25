/*
 * Connects a text area and a save button to a controller that holds the profile being edited. Each
 * edit is passed on at once, so saving needs no text from the widget. The save runs as a launched
 * coroutine, and the controller's savingChanged signal brings its progress back to the button.
 */
#include "settings/widgets/MemoryEditor.h"

#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "settings/MemoryEditorState.h"
#include "ui/IosFields.h"
#include "ui/IosKit.h"

#include <QVBoxLayout>

MemoryEditor::MemoryEditor(MemoryEditorRequest request, SettingsPageParts parts, QWidget* parent)
    : QWidget(parent)
    , host_(parts.host(this))
    , state_(std::make_unique<MemoryEditorState>(std::move(request.profile), parts.store, *host_)) {
    setObjectName(QStringLiteral("memory-editor"));
    MemoryEditorState* state = state_.get();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new SettingsPageFrame(
        QStringLiteral("i18n.memory"), [state] { state->back(); }, {}, this);
    outer->addWidget(frame);

    auto* section = new IosSection({}, QStringLiteral("i18n.memory_edit_footer"));
    profileArea_ = new IosTextArea({.placeholder = QStringLiteral("i18n.memory_placeholder"),
                                    .lines = IosStyle::settingsPage::promptLines});
    // Filled before the signal is connected, so the initial text is not reported back as an edit.
    profileArea_->setText(state->profile());
    connect(profileArea_, &IosTextArea::textChanged, this,
            [this] { state_->setProfile(profileArea_->text()); });
    section->addChild(profileArea_);
    frame->add(section);

    saveButton_ = new IosPrimaryButton(QStringLiteral("i18n.save"), [state] {
        launch(logSettings, "memory profile save", [state] { return state->save(); });
    });
    frame->setBottom(saveButton_);
    connect(state, &MemoryEditorState::savingChanged, this, &MemoryEditor::showSaving);
}

// The controller goes before the host it uses.
MemoryEditor::~MemoryEditor() {
    state_.reset();
}

// Reads the current flag, so one handler serves both the start and the end of a save. Disabling
// the button keeps a second tap from starting another save meanwhile.
void MemoryEditor::showSaving() {
    const bool saving = state_->saving();
    saveButton_->setLabel(saving ? QStringLiteral("i18n.saving") : QStringLiteral("i18n.save"));
    saveButton_->setEnabled(!saving);
}

AppPageRoute<std::monostate> memoryEditorRoute(MemoryEditorRequest request,
                                               SettingsPageParts parts) {
    // Each build copies the captured request and so starts from the same profile.
    return appPageRoute<std::monostate>(
        [request = std::move(request), parts] { return new MemoryEditor(request, parts); });
}
