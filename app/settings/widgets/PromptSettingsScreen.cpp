/*
 * Lists the stored prompts and leads to the editor for each of them. The first showing starts the
 * state's load, and its loaded signal makes showState build both sections again from what the
 * state then holds. Rows are not updated in place: a load or a language change replaces them, so
 * row pointers taken earlier must not be kept. Taps call the state's edit, with true for the
 * global prompt and false for a per-model one.
 */
#include "settings/widgets/PromptSettingsScreen.h"

#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "settings/PromptSettingsScreenState.h"
#include "settings/SettingsPreview.h"
#include "settings/widgets/SettingsPageFrame.h"
#include "ui/IosKit.h"
#include "ui/KitIcons.h"

#include <QEvent>
#include <QVBoxLayout>

PromptSettingsScreen::PromptSettingsScreen(SettingsPageParts parts, QWidget* parent)
    : QWidget(parent)
    , host_(parts.host(this))
    , state_(std::make_unique<PromptSettingsScreenState>(parts.store, *host_)) {
    setObjectName(QStringLiteral("prompt-settings-screen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    frame_ = new SettingsPageFrame(
        QStringLiteral("i18n.prompts"), [this] { state_->back(); }, {}, this);
    outer->addWidget(frame_);
    // The two slots fix the order on the page, global above per-model above the hint, so later
    // rebuilds only change what is inside them.
    globalSlot_ = frame_->addSlot();
    perModelSlot_ = frame_->addSlot();
    hint_ = new WrappedText(QStringLiteral("i18n.add_a_model_service_hint"),
                            IosStyle::settingsPage::hint, &IosPalette::secondary);
    hint_->setContentsMargins(IosStyle::section::textInset, IosStyle::settingsPage::hintGap,
                              IosStyle::section::textInset, 0);
    frame_->add(hint_);
    // Gives the page its rows before anything is loaded; the connection below then refreshes them
    // after each load.
    showState();
    connect(state_.get(), &PromptSettingsScreenState::loaded, this,
            &PromptSettingsScreen::showState);
}

// The controller goes before the host it uses.
PromptSettingsScreen::~PromptSettingsScreen() {
    state_.reset();
}

void PromptSettingsScreen::showState() {
    replaceContent(globalSlot_, buildGlobalSection());
    // perModel_ is set anew with each rebuild, as globalRow_ and addRow_ are in the build methods,
    // so the getters return the widgets now on the page.
    perModel_ = buildPerModelSection();
    replaceContent(perModelSlot_, perModel_);
    hint_->setVisible(state_->providers().empty());
}

IosSection* PromptSettingsScreen::buildGlobalSection() {
    auto* section = new IosSection(QStringLiteral("i18n.global"),
                                   QStringLiteral("i18n.applied_to_every_model_request"));
    const QString& prompt = state_->globalPrompt();
    PromptSettingsScreenState* state = state_.get();
    globalRow_ = new IosRow({
        .title = QStringLiteral("i18n.global_prompt"),
        .leading = settingsRowIcon(KitIcons::Glyph::quote),
        .trailing = rowValue(prompt.isEmpty() ? QStringLiteral("i18n.not_set_short")
                                              : settingsPreview(prompt)),
        .onTap =
            [state] {
                launch(logSettings, "global prompt", [state] { return state->edit(true); });
            },
    });
    section->addChild(globalRow_);
    return section;
}

IosSection* PromptSettingsScreen::buildPerModelSection() {
    auto* section = new IosSection(QStringLiteral("i18n.per_model"),
                                   QStringLiteral("i18n.set_per_service_and_model"));
    section->setObjectName(QStringLiteral("per-model-prompts"));
    PromptSettingsScreenState* state = state_.get();
    // Each tap handler keeps its own copy of the entry, because a later load may replace the list
    // that the loop's reference points into.
    for (const ModelPrompt& entry : state->modelPrompts()) {
        const QString value = state->providerName(entry.providerId) + QStringLiteral(" \u00B7 ") +
                              settingsPreview(entry.prompt);
        section->addChild(new IosRow({
            .title = entry.model,
            .trailing = rowValue(value),
            .onTap =
                [state, entry] {
                    launch(logSettings, "model prompt",
                           [state, entry] { return state->edit(false, entry); });
                },
        }));
    }
    // A per-model prompt needs a service to belong to, so without one the add row has no handler
    // and is disabled, while the hint is visible.
    const bool canAdd = !state->providers().empty();
    addRow_ = new IosRow({
        .title = QStringLiteral("i18n.add_model_prompt"),
        .leading = settingsRowIcon(KitIcons::Glyph::plus),
        .onTap = canAdd ? std::function<void()>([state] {
            launch(logSettings, "new model prompt", [state] { return state->edit(false); });
        })
                        : std::function<void()>(),
    });
    addRow_->setEnabled(canAdd);
    section->addChild(addRow_);
    return section;
}

void PromptSettingsScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A page can be shown more than once, for instance after being hidden; the flag limits this
    // load to the first time.
    if (!opened_) {
        opened_ = true;
        launch(logSettings, "prompts", [state = state_.get()] { return state->load(); });
    }
}

void PromptSettingsScreen::changeEvent(QEvent* event) {
    // The per-model values join a service name with a preview and the deleted-service text.
    if (event->type() == QEvent::LanguageChange) {
        // Texts joined in code are plain strings by now, so they have to be built again in the new
        // language.
        showState();
    }
    QWidget::changeEvent(event);
}

AppPageRoute<std::monostate> promptSettingsRoute(SettingsPageParts parts) {
    return appPageRoute<std::monostate>([parts] { return new PromptSettingsScreen(parts); });
}
