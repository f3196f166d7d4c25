/*
 * Builds the page on which one system prompt is written, changed or deleted, either the global one
 * or one tied to a service and model. Text typed into the fields goes straight to the
 * PromptEditorState, whose signals bring back a newly chosen service and the start or end of a
 * save. Taps on save, delete and the service row start the state's tasks through launch. Which
 * sections and buttons exist is settled once in the constructor, from whether the prompt is global
 * and whether it is being edited.
 */
#include "settings/widgets/PromptEditor.h"

#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "settings/PromptEditorState.h"
#include "settings/widgets/SettingsPageFrame.h"
#include "ui/IosFields.h"
#include "ui/IosKit.h"
#include "ui/KitIcons.h"

#include <QVBoxLayout>

// host_ is made from this page before state_ takes a reference to it, so the order in which the
// class declares the two members matters.
PromptEditor::PromptEditor(PromptEditorRequest request, SettingsPageParts parts, QWidget* parent)
    : QWidget(parent)
    , host_(parts.host(this))
    , state_(std::make_unique<PromptEditorState>(std::move(request), parts.store, *host_)) {
    setObjectName(QStringLiteral("prompt-editor"));
    PromptEditorState* state = state_.get();
    QList<QWidget*> actions;
    if (state->editing()) {
        deleteButton_ = new IosNavButton(
            KitIcons::icon(KitIcons::Glyph::trash),
            [state] {
                launch(logSettings, "prompt deletion", [state] { return state->deletePrompt(); });
            },
            QStringLiteral("i18n.delete"));
        actions.push_back(deleteButton_);
    }
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    frame_ = new SettingsPageFrame(
        state->global() ? QStringLiteral("i18n.global_prompt")
                        : QStringLiteral("i18n.model_prompts"),
        [state] { state->back(); }, actions, this);
    outer->addWidget(frame_);
    // For the global prompt this section is skipped, and serviceSlot_, serviceRow_ and modelField_
    // stay null.
    if (!state->global()) {
        frame_->add(appliesSection());
    }
    frame_->add(promptSection());
    saveButton_ = new IosPrimaryButton(QStringLiteral("i18n.save_prompt"), [state] {
        launch(logSettings, "prompt save", [state] { return state->save(); });
    });
    frame_->setBottom(saveButton_);
    connect(state, &PromptEditorState::savingChanged, this, &PromptEditor::showSaving);
    // Relies on the service slot and the model field, which exist only for a per-model prompt; the
    // page asks for a service only from the row in that same section.
    connect(state, &PromptEditorState::providerChosen, this, [this] {
        showService();
        modelField_->setText(state_->model());
    });
}

// The controller goes before the host it uses.
PromptEditor::~PromptEditor() {
    state_.reset();
}

QWidget* PromptEditor::appliesSection() {
    PromptEditorState* state = state_.get();
    auto* section =
        new IosSection(QStringLiteral("i18n.applies"),
                       state->editing() ? QStringLiteral("i18n.the_saved_service_and_model")
                                        : QStringLiteral("i18n.model_id_manual_hint"));
    // The slot holds the service row's place above the model field, so that the row can be swapped
    // later without rebuilding the section. It must exist before showService runs.
    serviceSlot_ = new QWidget;
    auto* slotLayout = new QVBoxLayout(serviceSlot_);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    section->addChild(serviceSlot_);
    showService();
    auto* fieldBox = new QWidget;
    auto* fieldLayout = new QVBoxLayout(fieldBox);
    const int padding = IosStyle::row::horizontalPadding;
    fieldLayout->setContentsMargins(padding, IosStyle::settingsPage::fieldGap, padding,
                                    IosStyle::settingsPage::fieldGap);
    modelField_ = new IosTextField(
        {.placeholder = QStringLiteral("i18n.model_id"), .readOnly = state->editing()});
    // Filled before the signal is connected, so the starting text is not sent back to the state as
    // an edit.
    modelField_->setText(state->model());
    connect(modelField_, &IosTextField::textChanged, this,
            [state](const QString& text) { state->setModel(text); });
    fieldLayout->addWidget(modelField_);
    section->addChild(fieldBox);
    return section;
}

// Builds a fresh row each time the service changes. Only a prompt being added gets the tap handler
// and the chevron; for a stored one the row is disabled, just as the model field is read-only.
void PromptEditor::showService() {
    PromptEditorState* state = state_.get();
    const bool adding = !state->editing();
    auto* row = new IosRow({
        .title = QStringLiteral("i18n.model_services"),
        .trailing = rowValue(state->providerName().value_or(QStringLiteral("i18n.please_choose"))),
        .onTap = adding ? std::function<void()>([state] {
            launch(logSettings, "prompt service", [state] { return state->chooseProvider(); });
        })
                        : std::function<void()>(),
        .chevron = adding,
    });
    row->setEnabled(adding);
    serviceRow_ = row;
    replaceContent(serviceSlot_, row);
}

QWidget* PromptEditor::promptSection() {
    PromptEditorState* state = state_.get();
    auto* section =
        new IosSection(QStringLiteral("i18n.system_prompt"),
                       state->global() ? QStringLiteral("i18n.clear_and_save_to_disable")
                                       : QStringLiteral("i18n.applied_only_to_this_service"));
    promptArea_ = new IosTextArea({.placeholder = QStringLiteral("i18n.describe_the_rules_role"),
                                   .lines = IosStyle::settingsPage::promptLines});
    promptArea_->setText(state->prompt());
    connect(promptArea_, &IosTextArea::textChanged, this,
            [this] { state_->setPrompt(promptArea_->text()); });
    section->addChild(promptArea_);
    return section;
}

// The disabled button keeps a tap from starting a second save while one is running.
void PromptEditor::showSaving() {
    const bool saving = state_->saving();
    saveButton_->setLabel(saving ? QStringLiteral("i18n.saving")
                                 : QStringLiteral("i18n.save_prompt"));
    saveButton_->setEnabled(!saving);
}

AppPageRoute<bool> promptEditorRoute(PromptEditorRequest request, SettingsPageParts parts) {
    // The builder keeps its own request and copies it into the page it makes.
    return appPageRoute<bool>(
        [request = std::move(request), parts] { return new PromptEditor(request, parts); });
}
