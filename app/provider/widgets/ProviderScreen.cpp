/*
 * Builds the model services page from a fixed frame in which two slots are refilled and the other
 * sections are made once. The constructor fills both slots from the controller's current state and
 * then follows its two change signals; the first show starts the load. Taps on services and
 * presets change no widget here: they launch a coroutine on the controller, and the slots are
 * rebuilt when its signals arrive. Handlers outlive the call that made them, so they hold raw
 * pointers to the controller or host and their own copies of the service or preset.
 */
#include "provider/widgets/ProviderScreen.h"

#include "core/ApiProtocol.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "core/PageRequests.h"
#include "core/Platform.h"
#include "i18n/I18n.h"
#include "provider/ProviderScreenState.h"
#include "provider/widgets/ProviderBadge.h"
#include "settings/widgets/SettingsPageFrame.h"
#include "ui/IosKit.h"
#include "ui/KitIcons.h"

#include <QEvent>
#include <QVBoxLayout>

namespace {

constexpr int badgeSize = 30;

// The label is looked up at once, so the result is finished text in the language of the moment,
// such as "model-a · Label". A language change therefore needs new rows.
QString serviceSubtitle(const ProviderConfig& service) {
    return service.model + QStringLiteral(" \u00B7 ") + T(apiProtocol::label(service.protocol));
}

// Gives the id of the preset that matches the service, or nothing when none does; the badge then
// has just the service's name to work with.
std::optional<QString> badgePreset(const ProviderConfig& service) {
    const std::optional<ProviderPreset> preset = presetForProvider(service);
    return preset ? std::optional<QString>(preset->id) : std::nullopt;
}

} // namespace

ProviderScreen::ProviderScreen(SettingsPageParts parts, StorefrontPolicy& policy, QWidget* parent)
    : QWidget(parent)
    , host_(parts.host(this))
    , state_(std::make_unique<ProviderScreenState>(parts.store, *host_, policy)) {
    setObjectName(QStringLiteral("provider-screen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    frame_ = new SettingsPageFrame(
        QStringLiteral("i18n.model_services"), [this] { state_->back(); }, {}, this);
    outer->addWidget(frame_);
    // Slots and sections are added in page order: services, chat settings, presets, other
    // services. A slot holds its place, so a later refill can't move a part of the page.
    servicesSlot_ = frame_->addSlot();
    frame_->add(chatSettingsSection());
    presetsSlot_ = frame_->addSlot();
    other_ = otherServicesSection();
    frame_->add(other_);
    // Filling both slots before connecting gives the page its content ahead of the first load,
    // even if that is just the empty note.
    showServices();
    showPresets();
    connect(state_.get(), &ProviderScreenState::providersChanged, this,
            &ProviderScreen::showServices);
    connect(state_.get(), &ProviderScreenState::presetGroupsChanged, this,
            &ProviderScreen::showPresets);
}

// The controller goes before the host it uses.
ProviderScreen::~ProviderScreen() {
    state_.reset();
}

// Makes a complete new section each time instead of updating rows, so it can run at construction,
// after a provider change and after a language change without knowing what differs. Usable
// services come first, then the unusable ones.
void ProviderScreen::showServices() {
    auto* section =
        new IosSection(QStringLiteral("i18n.my_services"), ProviderScreenState::keysFooterKey());
    section->setObjectName(QStringLiteral("provider-services"));
    ProviderScreenState* state = state_.get();
    // Both lists must be empty for the note. With no usable service and one unusable service, the
    // section shows that one disabled row and no note.
    if (state->providers().empty() && state->unusable().empty()) {
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("no-services"));
        box->setMinimumHeight(IosStyle::settingsPage::lineHeight);
        auto* padding = new QVBoxLayout(box);
        padding->setContentsMargins(IosStyle::row::horizontalPadding, 0,
                                    IosStyle::row::horizontalPadding, 0);
        padding->addWidget(new ElidedText(QStringLiteral("i18n.no_services_yet_choose"),
                                          IosStyle::settingsPage::line, &IosPalette::secondary));
        section->addChild(box);
    }
    for (const ProviderConfig& service : state->providers()) {
        // The button and the row each copy the service, because the loop's reference is gone by
        // the time of a tap.
        auto* more = new IosNavButton(
            KitIcons::icon(KitIcons::Glyph::more),
            [state, service] {
                launch(logSettings, "service actions",
                       [state, service] { return state->providerActions(service); });
            },
            QStringLiteral("i18n.more"));
        more->setObjectName(QStringLiteral("service-more"));
        more->setFixedSize(IosStyle::settingsPage::moreButtonSize,
                           IosStyle::settingsPage::moreButtonSize);
        section->addChild(new IosRow({
            .title = service.name,
            .subtitle = serviceSubtitle(service),
            .leading = new ProviderBadge(service.name, badgePreset(service), badgeSize),
            .trailing = more,
            .onTap =
                [state, service] {
                    launch(logSettings, "service edit",
                           [state, service] { return state->edit(service, std::nullopt); });
                },
        }));
    }
    for (const UnusableProvider& service : state->unusable()) {
        // An unusable service gets no tap handler, no button and no preset for its badge. Its
        // protocol is shown as stored, filled into the message, and the row is disabled as a
        // whole.
        auto* row = new IosRow({
            .title = service.name,
            .subtitle = F(QStringLiteral("i18n.provider_protocol_unusable"), {service.protocol}),
            .leading = new ProviderBadge(service.name, std::nullopt, badgeSize),
        });
        row->setObjectName(QStringLiteral("service-unusable"));
        row->setEnabled(false);
        section->addChild(row);
    }
    // services_ moves on together with the slot's content, so servicesSection() answers the
    // section on the page and not the replaced one.
    services_ = section;
    replaceContent(servicesSlot_, section);
}

// The slot takes one widget, so all groups are stacked in one box. presets_ is emptied first and
// refilled in group order, which keeps its indexes equal to those of the groups.
void ProviderScreen::showPresets() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    presets_.clear();
    ProviderScreenState* state = state_.get();
    for (const ProviderPresetGroup& group : state->presetGroups()) {
        auto* section = new IosSection(group.headerKey, group.footerKey, box);
        for (const ProviderPreset& preset : group.presets) {
            section->addChild(new IosRow({
                .title = preset.name,
                .subtitle = apiProtocol::label(preset.protocol),
                .leading = new ProviderBadge(T(preset.name), preset.id, badgeSize),
                .onTap =
                    [state, preset] {
                        // edit() takes a stored service or a preset: a service row passes the
                        // first, a preset row the second, and the custom row neither.
                        launch(logSettings, "preset edit",
                               [state, preset] { return state->edit(std::nullopt, preset); });
                    },
                .chevron = true,
            }));
        }
        column->addWidget(section);
        presets_.push_back(section);
    }
    replaceContent(presetsSlot_, box);
}

// This row goes straight to the host without the controller, and nothing is done with an answer
// from the prompts page.
IosSection* ProviderScreen::chatSettingsSection() {
    auto* section = new IosSection(QStringLiteral("i18n.chat_settings"));
    PageHost* host = host_.get();
    section->addChild(new IosRow({
        .title = QStringLiteral("i18n.prompts"),
        .subtitle = QStringLiteral("i18n.global_and_model_prompts"),
        .leading = settingsRowIcon(KitIcons::Glyph::quote),
        .onTap =
            [host] {
                launch(logSettings, "prompts page", [host]() -> QCoro::Task<> {
                    auto opening = host->open(PromptSettingsRequest{});
                    co_await std::move(opening);
                });
            },
        .chevron = true,
    }));
    return section;
}

IosSection* ProviderScreen::otherServicesSection() {
    auto* section =
        new IosSection(QStringLiteral("i18n.other"),
                       QStringLiteral("i18n.supports_openai_compatible_chat_completions"));
    ProviderScreenState* state = state_.get();
    // The section is built once, so the platform is asked once per page. Without scan support the
    // custom row is the section's only one.
    if (platform::supportsQrScan()) {
        section->addChild(new IosRow({
            .title = QStringLiteral("i18n.scan_to_import"),
            .subtitle = QStringLiteral("i18n.scan_a_full_json_configuration"),
            .leading = settingsRowIcon(KitIcons::Glyph::qrCode),
            .onTap =
                [state] {
                    launch(logSettings, "service scan", [state] { return state->scanImport(); });
                },
            .chevron = true,
        }));
    }
    section->addChild(new IosRow({
        .title = QStringLiteral("i18n.custom_api_json_import"),
        .leading = settingsRowIcon(KitIcons::Glyph::sliders),
        .onTap =
            [state] {
                launch(logSettings, "custom service",
                       [state] { return state->edit(std::nullopt, std::nullopt); });
            },
        .chevron = true,
    }));
    return section;
}

// A widget gets a show event each time it is shown again. opened_ limits the load to the first,
// and it is set before the launch so that a nested show can't start a second load.
void ProviderScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!opened_) {
        opened_ = true;
        launch(logSettings, "service list", [state = state_.get()] { return state->load(); });
    }
}

void ProviderScreen::changeEvent(QEvent* event) {
    // The subtitles join a model id with a translated label.
    if (event->type() == QEvent::LanguageChange) {
        showServices();
    }
    QWidget::changeEvent(event);
}

// Each page gets its own copy of parts, but policy is captured by address, so it must outlive the
// route as well as the pages built from it.
AppPageRoute<bool> providerScreenRoute(SettingsPageParts parts, StorefrontPolicy& policy) {
    return appPageRoute<bool>([parts, &policy] { return new ProviderScreen(parts, policy); });
}
