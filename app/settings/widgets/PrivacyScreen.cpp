/*
 * Shows fixed explanations above a part that follows the state. The constructor adds the storage
 * and local data sections once, then a slot that rebuild() fills with the diagnostics switch, the
 * policy link, the clear row and, after a failure, an error text. A change signalled by the
 * controller or by the diagnostics runs rebuild() again. Flips and taps go to the controller,
 * which does the work and reports back through its fields.
 */
#include "settings/widgets/PrivacyScreen.h"

#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "core/Platform.h"
#include "core/UmengDiagnostics.h"
#include "i18n/I18n.h"
#include "settings/PrivacyScreenState.h"
#include "settings/widgets/PrivacyRow.h"
#include "ui/IosKit.h"
#include "ui/IosSwitch.h"
#include "ui/KitGlyph.h"
#include "ui/KitText.h"

#include <QUrl>
#include <QVBoxLayout>

#include <utility>
#include <vector>

namespace {

using Explanation = std::pair<QString, QString>;

// Lists title and explanation pairs in the order they are shown. Eight are common to all
// platforms, though the web search text differs; the desktop adds one for a total of 9, other
// platforms add three for 11.
std::vector<Explanation> storageExplanations() {
    const bool desktop = platform::isDesktopApp();
    std::vector<Explanation> rows{
        {QStringLiteral("API Key"), QStringLiteral("i18n.stored_in_the_device_secure")},
        {QStringLiteral("i18n.chats_settings"),
         QStringLiteral("i18n.chats_messages_prompts_and_settings")},
        {QStringLiteral("i18n.model_requests"), QStringLiteral("i18n.chats_prompts_and_api_keys")},
        {QStringLiteral("i18n.project_space"), QStringLiteral("i18n.project_privacy")},
        {QStringLiteral("i18n.agent_title"), QStringLiteral("i18n.agent_privacy")},
        {QStringLiteral("i18n.memory"), QStringLiteral("i18n.memory_privacy_detail")},
        {QStringLiteral("i18n.attachment_privacy"),
         QStringLiteral("i18n.attachment_privacy_detail")},
        {QStringLiteral("i18n.web_search"), desktop
                                                ? QStringLiteral("i18n.when_web_search_is_enabled")
                                                : QStringLiteral("i18n.web_search_privacy_watch")},
    };
    // The watch row goes in before the analytics row and the consent row after it, which is why
    // the same condition is tested twice.
    if (!desktop) {
        rows.emplace_back(QStringLiteral("i18n.watch_data"),
                          QStringLiteral("i18n.watches_securely_store_selected_service"));
    }
    rows.emplace_back(QStringLiteral("i18n.usage_analytics"),
                      desktop ? QStringLiteral("i18n.the_macos_app_does")
                              : QStringLiteral("i18n.android_and_ios_production_builds"));
    if (!desktop) {
        rows.emplace_back(QStringLiteral("i18n.umeng_consent_title"),
                          QStringLiteral("i18n.umeng_privacy_detail"));
    }
    return rows;
}

KitGlyph* destructiveIcon() {
    return new KitGlyph(KitIcons::Glyph::trash, IosStyle::settingsPage::rowIconSize,
                        &IosPalette::destructive);
}

} // namespace

// request is taken by value, so its canClearData can be moved into the controller. host_ must be
// built before state_, which borrows it.
PrivacyScreen::PrivacyScreen(SettingsPageParts parts, UmengDiagnostics& diagnostics,
                             PrivacyRequest request, QWidget* parent)
    : QWidget(parent)
    , host_(parts.host(this))
    , state_(std::make_unique<PrivacyScreenState>(parts.store, diagnostics, *host_,
                                                  std::move(request.canClearData)))
    , diagnostics_(diagnostics) {
    setObjectName(QStringLiteral("privacy-screen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new SettingsPageFrame(
        QStringLiteral("i18n.data_privacy"), [this] { state_->back(); }, {}, this);
    outer->addWidget(frame);
    // The explanations change only with the language, which their texts follow themselves.
    frame->add(buildStorageSection());
    auto* local = new IosSection(QStringLiteral("i18n.local_data"),
                                 QStringLiteral("i18n.cleared_chats_cannot_be_recovered"));
    local->addChild(new PrivacyRow(QStringLiteral("i18n.delete_individually"),
                                   QStringLiteral("i18n.delete_individual_chats_in_chats")));
    frame->add(local);
    // The slot is added last so that the changing part stays below the fixed sections, which a
    // rebuild does not touch.
    slot_ = frame->addSlot();
    // The first build comes before the connections, so the slot has content from the start whether
    // or not a signal ever arrives.
    rebuild();
    connect(state_.get(), &PrivacyScreenState::changed, this, &PrivacyScreen::rebuild);
    connect(&diagnostics_, &UmengDiagnostics::changed, this, &PrivacyScreen::rebuild);
}

// The controller goes before the host it uses.
PrivacyScreen::~PrivacyScreen() {
    state_.reset();
}

// The pointers are cleared first because the diagnostics switch and the error text are not made in
// every build; otherwise they could still point into the content being replaced.
void PrivacyScreen::rebuild() {
    links_ = nullptr;
    diagnosticsSwitch_ = nullptr;
    policy_ = nullptr;
    clear_ = nullptr;
    error_ = nullptr;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildLinksSection());
    column->addWidget(buildClearSection());
    // The error stands under the clear section for as long as the controller's fields hold one,
    // and disappears with the first rebuild after it is gone.
    if (const std::optional<QString>& error = state_->fields().errorText) {
        error_ = new WrappedText(*error, IosStyle::section::footer, &IosPalette::destructive);
        error_->setObjectName(QStringLiteral("privacy-error"));
        error_->setContentsMargins(IosStyle::section::textInset, IosStyle::section::footerGap,
                                   IosStyle::section::textInset, 0);
        column->addWidget(error_);
    }
    replaceContent(slot_, content);
}

IosSection* PrivacyScreen::buildStorageSection() {
    auto* section = new IosSection(QStringLiteral("i18n.storage"));
    // The loop keeps the returned list alive until it ends, so the references into it stay valid.
    // This runs once, from the constructor; calling it from rebuild() would append the rows to
    // storage_ again.
    for (const auto& [title, explanation] : storageExplanations()) {
        auto* row = new PrivacyRow(title, explanation);
        storage_.append(row);
        section->addChild(row);
    }
    return section;
}

IosSection* PrivacyScreen::buildLinksSection() {
    auto* section = new IosSection;
    links_ = section;
    PrivacyScreenState* state = state_.get();
    // Where diagnostics are not supported there is no row, and diagnosticsSwitch_ stays null.
    if (diagnostics_.supported()) {
        // The switch shows off only when enabled() equals false; any other answer shows it on.
        diagnosticsSwitch_ = new IosSwitch(diagnostics_.enabled() != false);
        // The visible title belongs to the row, so the switch gets the same words as its own name
        // for screen readers.
        diagnosticsSwitch_->setAccessibleName(T(QStringLiteral("i18n.umeng_consent_title")));
        // The switch stays where the user put it while the choice is being handled; the next
        // rebuild sets it from enabled() again.
        connect(diagnosticsSwitch_, &IosSwitch::toggled, this, [state](bool value) {
            launch(logSettings, "switching the diagnostics reports",
                   [state, value] { return state->chooseDiagnostics(value); });
        });
        section->addChild(new IosRow({.title = QStringLiteral("i18n.umeng_consent_title"),
                                      .subtitle = QStringLiteral("i18n.diagnostics_switch_detail"),
                                      .trailing = diagnosticsSwitch_}));
    }
    // The subtitle joins host and path, so the scheme and any query are left out of what the
    // reader sees.
    const QUrl policy(PrivacyScreenState::policyUrl());
    policy_ = new IosRow({.title = QStringLiteral("i18n.full_privacy_policy"),
                          .subtitle = policy.host() + policy.path(),
                          .leading = settingsRowIcon(KitIcons::Glyph::document),
                          .onTap = [state] { state->openPolicy(); },
                          .chevron = true});
    section->addChild(policy_);
    return section;
}

IosSection* PrivacyScreen::buildClearSection() {
    auto* section = new IosSection;
    PrivacyScreenState* state = state_.get();
    // Read once per build: the title changes to the clearing text and back only when the
    // controller signals a change and the row is made again.
    const bool clearing = state->fields().clearing;
    clear_ = new IosRow({.title = clearing ? QStringLiteral("i18n.clearing")
                                           : QStringLiteral("i18n.clear_all_local_data"),
                         .leading = destructiveIcon(),
                         .onTap = [state] {
                             launch(logSettings, "clearing all local data",
                                    [state] { return state->clear(); });
                         }});
    // Gives the title the same colour role as the icon, to mark the row as destructive.
    clear_->titleText()->setRole(&IosPalette::destructive);
    section->addChild(clear_);
    return section;
}

AppPageRoute<bool> privacyRoute(SettingsPageParts parts, UmengDiagnostics& diagnostics,
                                PrivacyRequest request) {
    // The builder copies parts and request but refers to the diagnostics, which must outlive the
    // route and its pages. The captured request is copied into each page, so moving from the
    // page's own copy leaves it intact.
    return appPageRoute<bool>(
        [parts, &diagnostics, request] { return new PrivacyScreen(parts, diagnostics, request); });
}
