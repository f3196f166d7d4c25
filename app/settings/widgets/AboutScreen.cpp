/*
 * Draws the About page at once and fills in the version when it arrives. The constructor makes the
 * host, then the state that works through it, lays out the frame and launches the load last. When
 * the state emits changed(), showVersion() reads both values again and replaces the section in its
 * slot. The link rows stay as first built and pass their taps to the state, except the key guide
 * row, which gets the host and the clipboard instead.
 */
#include "settings/widgets/AboutScreen.h"

#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "provider/ApiKeyHelp.h"
#include "provider/widgets/ApiKeyHelpSection.h"
#include "settings/AboutScreenState.h"
#include "settings/widgets/SettingsPageFrame.h"
#include "ui/IosKit.h"
#include "ui/KitIcons.h"

#include <QVBoxLayout>

namespace {

// Stands in for a version or build number the state has no value for, so that both rows exist from
// the first showVersion() on.
const QString unknown = QStringLiteral("…");

} // namespace

// state_ is built from *host_, so host_ must stay declared before it in the class: members are
// initialised in declaration order.
AboutScreen::AboutScreen(HubPageParts parts, QWidget* parent)
    : QWidget(parent)
    , host_(parts.host(this))
    , state_(std::make_unique<AboutScreenState>(parts.versions, parts.links, *host_)) {
    setObjectName(QStringLiteral("about-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    frame_ = new SettingsPageFrame(
        QStringLiteral("i18n.about"), [this] { state_->back(); }, {}, this);
    outer->addWidget(frame_);
    // The slot is added before the links and so keeps the version section above them, however
    // often its content is replaced.
    informationSlot_ = frame_->addSlot();
    showVersion();
    frame_->add(buildLinks(parts));
    // Connected before the load is launched, so a load that finishes at once still refreshes the
    // rows.
    connect(state_.get(), &AboutScreenState::changed, this, &AboutScreen::showVersion);
    launch(logSettings, "reading the version", [state = state_.get()] { return state->load(); });
}

// The controller goes before the host it uses.
AboutScreen::~AboutScreen() {
    state_.reset();
}

// Builds a new section on each call and points versionRow_ and buildRow_ at its rows; a row
// pointer obtained earlier no longer refers to what the page shows.
void AboutScreen::showVersion() {
    auto* section = new IosSection(QStringLiteral("i18n.app_information"));
    section->addChild(new IosRow({.title = QStringLiteral("Tavrine")}));
    versionRow_ = new IosRow({.title = QStringLiteral("i18n.version"),
                              .trailing = rowValue(state_->version().value_or(unknown))});
    buildRow_ = new IosRow({.title = QStringLiteral("i18n.version_code"),
                            .trailing = rowValue(state_->buildNumber().value_or(unknown))});
    section->addChild(versionRow_);
    section->addChild(buildRow_);
    replaceContent(informationSlot_, section);
}

QWidget* AboutScreen::buildLinks(const HubPageParts& parts) {
    AboutScreenState* state = state_.get();
    auto* section = new IosSection;
    // The order here is both the order on the page and the one linkRows() promises its callers.
    linkRows_ = {
        new IosRow({.title = QStringLiteral("i18n.official_website"),
                    .leading = settingsRowIcon(KitIcons::Glyph::globe),
                    .trailing = rowValue(AboutScreenState::siteDetail()),
                    .onTap = [state] { state->openUrl(AboutScreenState::siteUrl()); },
                    .chevron = true}),
        new IosRow({.title = QStringLiteral("i18n.wish_wall"),
                    .leading = settingsRowIcon(KitIcons::Glyph::bubble),
                    .onTap = [state] { state->openUrl(AboutScreenState::wishesUrl()); },
                    .chevron = true}),
        apiKeyHelpRow({*host_, parts.clipboard}, apiKeyHelp::guideUrl(),
                      QStringLiteral("i18n.api_key_guide"), true),
        new IosRow({.title = QStringLiteral("i18n.contact_and_feedback"),
                    .leading = settingsRowIcon(KitIcons::Glyph::mail),
                    .trailing = rowValue(AboutScreenState::contactAddress()),
                    .onTap =
                        [state] {
                            // contact() and openLicenses() are asynchronous and need launch(),
                            // which also takes the operation's name; openUrl() is called directly.
                            launch(logSettings, "writing to the maker",
                                   [state] { return state->contact(); });
                        },
                    .chevron = true}),
        new IosRow({.title = QStringLiteral("i18n.open_source_licenses"),
                    .onTap =
                        [state] {
                            launch(logSettings, "opening the licences",
                                   [state] { return state->openLicenses(); });
                        },
                    .chevron = true}),
    };
    for (IosRow* row : linkRows_) {
        section->addChild(row);
    }
    return section;
}

AppPageRoute<std::monostate> aboutRoute(HubPageParts parts) {
    return appPageRoute<std::monostate>([parts] { return new AboutScreen(parts); });
}
