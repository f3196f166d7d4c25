/*
 * Builds the settings hub as two sections of tappable rows inside a settings page frame. Each
 * entry is mapped to a title key and an icon, and its row launches the controller's task for
 * opening that entry. The page host is created first, then the controller that refers to it, and
 * only then the rows, which capture the controller's address. The back button goes to the same
 * controller.
 */
#include "settings/widgets/SettingsScreen.h"

#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "settings/widgets/SettingsPageFrame.h"
#include "ui/IosKit.h"
#include "ui/KitIcons.h"

#include <QVBoxLayout>

namespace {

// The title key points to a string literal, so nothing here owns or frees it.
struct EntryLook {
    const char* titleKey;
    KitIcons::Glyph glyph;
};

EntryLook lookOf(SettingsHubEntry entry) {
    using Glyph = KitIcons::Glyph;
    switch (entry) {
    case SettingsHubEntry::library:
        return {"i18n.resource_library", Glyph::folder};
    case SettingsHubEntry::modelSettings:
        return {"i18n.model_settings", Glyph::stack};
    case SettingsHubEntry::agent:
        return {"i18n.agent_title", Glyph::sparkles};
    case SettingsHubEntry::voice:
        return {"i18n.voice_services", Glyph::waveform};
    case SettingsHubEntry::webSearch:
        return {"i18n.web_search", Glyph::magnifier};
    case SettingsHubEntry::watch:
        return {"i18n.watch", Glyph::phone};
    case SettingsHubEntry::messageSettings:
        return {"i18n.message_settings", Glyph::info};
    case SettingsHubEntry::general:
        return {"i18n.general", Glyph::gear};
    }
    // Reached only by a value that no case names. Leaving out a default label lets compilers warn
    // when a new enumerator is not handled.
    return {"", Glyph::gear};
}

} // namespace

SettingsScreen::SettingsScreen(HubPageParts parts, std::function<bool()> canClearData,
                               QWidget* parent)
    : QWidget(parent)
    , host_(parts.host(this))
    , state_(std::make_unique<SettingsScreenState>(*host_, std::move(canClearData))) {
    setObjectName(QStringLiteral("settings-hub"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The back callback goes through this at the time of the tap, so state_ must still be set
    // then.
    frame_ = new SettingsPageFrame(
        QStringLiteral("i18n.settings"), [this] { state_->back(); }, {}, this);
    outer->addWidget(frame_);
    auto* first = new IosSection;
    first->addChild(addRow(SettingsHubEntry::library));
    frame_->add(first);
    auto* second = new IosSection;
    // Rows are created in the order they are shown, with the library first, which keeps rows_ in
    // top-to-bottom order.
    for (const SettingsHubEntry entry : settingsHub::secondSection()) {
        second->addChild(addRow(entry));
    }
    frame_->add(second);
}

// The controller goes before the host it uses.
SettingsScreen::~SettingsScreen() {
    state_.reset();
}

QList<IosRow*> SettingsScreen::rows() const {
    return rows_;
}

IosRow* SettingsScreen::addRow(SettingsHubEntry entry) {
    const EntryLook look = lookOf(entry);
    // The tap handler keeps this raw pointer, so state_ must exist before addRow is called and
    // must not be replaced while the rows can be tapped.
    SettingsScreenState* state = state_.get();
    auto* row = new IosRow({
        .title = QString::fromLatin1(look.titleKey),
        .leading = settingsRowIcon(look.glyph),
        .onTap =
            [state, entry] {
                launch(logSettings, "opening a settings page",
                       [state, entry] { return state->open(entry); });
            },
        .chevron = true,
    });
    rows_.append(row);
    return row;
}

AppPageRoute<SettingsHubResult> settingsHubRoute(HubPageParts parts,
                                                 std::function<bool()> canClearData) {
    // Both arguments are captured by value because the builder may run after this function has
    // returned. Each run makes a new screen.
    return appPageRoute<SettingsHubResult>(
        [parts, canClearData] { return new SettingsScreen(parts, canClearData); });
}
