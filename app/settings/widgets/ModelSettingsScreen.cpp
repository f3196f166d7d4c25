/*
 * Lays out a fixed list of navigation rows in two sections and leaves the opening of pages to the
 * controller. Each row is made by pageRow(), which ties a tap to one of the controller's open
 * methods through launch(). Nothing here is rebuilt, so the row pointers set in the constructor
 * stay the same for the page's life.
 */
#include "settings/widgets/ModelSettingsScreen.h"

#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "settings/ModelSettingsScreenState.h"
#include "ui/IosKit.h"

#include <QVBoxLayout>

namespace {

// A row that opens one page through the controller's open.
IosRow* pageRow(ModelSettingsScreenState* state, IosRowOptions options, const char* operation,
                QCoro::Task<> (ModelSettingsScreenState::*open)()) {
    // open points to a controller method that returns a task; a tap calls it on state and hands
    // the task to launch() under the name operation. That name is kept as a bare pointer, so pass
    // a string literal. An onTap or chevron set by the caller is overwritten.
    options.onTap = [state, operation, open] {
        launch(logSettings, operation, [state, open] { return (state->*open)(); });
    };
    options.chevron = true;
    return new IosRow(std::move(options));
}

} // namespace

// The controller borrows *host_, which works because host_ is declared, and so built, before it.
ModelSettingsScreen::ModelSettingsScreen(SettingsPageParts parts, QWidget* parent)
    : QWidget(parent)
    , host_(parts.host(this))
    , state_(std::make_unique<ModelSettingsScreenState>(*host_)) {
    setObjectName(QStringLiteral("model-settings-screen"));
    ModelSettingsScreenState* state = state_.get();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new SettingsPageFrame(
        QStringLiteral("i18n.model_settings"), [state] { state->back(); }, {}, this);
    outer->addWidget(frame);

    auto* memory = new IosSection;
    memoryRow_ = pageRow(state,
                         {.title = QStringLiteral("i18n.memory"),
                          .subtitle = QStringLiteral("i18n.memory_settings_summary"),
                          .leading = settingsRowIcon(KitIcons::Glyph::person)},
                         "memory settings", &ModelSettingsScreenState::openMemory);
    memory->addChild(memoryRow_);
    frame->add(memory);

    // The first argument, the section's header, is left empty; the text given is the second one.
    auto* model = new IosSection({}, QStringLiteral("i18n.after_the_first_reply"));
    servicesRow_ = pageRow(state,
                           {.title = QStringLiteral("i18n.model_services"),
                            .leading = settingsRowIcon(KitIcons::Glyph::stack)},
                           "model services", &ModelSettingsScreenState::openServices);
    promptsRow_ = pageRow(state,
                          {.title = QStringLiteral("i18n.prompts"),
                           .subtitle = QStringLiteral("i18n.global_and_model_prompts"),
                           .leading = settingsRowIcon(KitIcons::Glyph::quote)},
                          "prompts", &ModelSettingsScreenState::openPrompts);
    contextRow_ = pageRow(state,
                          {.title = QStringLiteral("i18n.context_settings"),
                           .leading = settingsRowIcon(KitIcons::Glyph::textAlign)},
                          "context settings", &ModelSettingsScreenState::openContext);
    model->addChild(servicesRow_);
    model->addChild(promptsRow_);
    model->addChild(contextRow_);
    frame->add(model);
}

// The controller goes before the host it uses.
ModelSettingsScreen::~ModelSettingsScreen() {
    state_.reset();
}

AppPageRoute<std::monostate> modelSettingsRoute(SettingsPageParts parts) {
    // Each call of the builder makes a new page from the captured copy of parts.
    return appPageRoute<std::monostate>([parts] { return new ModelSettingsScreen(parts); });
}
