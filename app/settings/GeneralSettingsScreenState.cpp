/*
 * Supplies the general settings page with its current values and opens the pages and the language
 * list reached from it. Values are read from the preferences on request, so after an action that
 * may have altered them the controller only has to emit changed. Guards taken before a wait keep
 * it from signalling for a page that has since gone.
 */
#include "settings/GeneralSettingsScreenState.h"

#include "core/AppPreferences.h"
#include "core/FailureLog.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "core/PageRequests.h"
#include "i18n/I18n.h"
#include "settings/PreferenceChoice.h"

GeneralSettingsScreenState::GeneralSettingsScreenState(AppPreferences& preferences, PageHost& host,
                                                       std::function<bool()> canClearData,
                                                       QObject* parent)
    : QObject(parent)
    , preferences_(preferences)
    , host_(host)
    , canClearData_(std::move(canClearData)) {}

QString GeneralSettingsScreenState::languageName(AppLanguage language) {
    switch (language) {
    case AppLanguage::system:
        return T(QStringLiteral("i18n.follow_system"));
    case AppLanguage::zh:
        return QStringLiteral("简体中文");
    case AppLanguage::zhTW:
        return QStringLiteral("繁體中文");
    case AppLanguage::en:
        return QStringLiteral("English");
    }
    // Reached only by a value outside the four languages; it gives an empty name.
    return {};
}

QString GeneralSettingsScreenState::languageDetail() const {
    return languageName(preferences_.language());
}

QString GeneralSettingsScreenState::appearanceLabel() const {
    return appAppearance::label(preferences_.appearance());
}

QCoro::Task<> GeneralSettingsScreenState::openPrivacy() {
    const Guard guard = generation_.guard();
    auto opening = host_.open(PrivacyRequest{canClearData_});
    const std::optional<bool> cleared = co_await std::move(opening);
    // No answer and an answer of false both mean that nothing was cleared, so nothing is reloaded.
    if (!cleared.value_or(false)) {
        co_return;
    }
    // The emptied table gives every default back; the preferences outlive this page.
    bool reloaded = true;
    try {
        auto loading = preferences_.load();
        co_await std::move(loading);
    } catch (...) {
        reloaded = false;
        logSwallowed(logSettings(), "reading the preferences again", std::current_exception());
    }
    // The guard is tested only now, so the reload happens even if this page closed meanwhile. A
    // failed reload is logged and emits nothing.
    if (reloaded && guard) {
        emit changed();
    }
}

QCoro::Task<> GeneralSettingsScreenState::chooseLanguage() {
    HostActionList list{HostText::key(QStringLiteral("i18n.language")),
                        {},
                        HostText::key(QStringLiteral("i18n.cancel"))};
    // Entries follow appLanguage::all, because the write below uses the chosen index in that
    // array. Only "follow system" is passed as a key; the other names are the same in every
    // language.
    for (const AppLanguage language : appLanguage::all) {
        list.entries.push_back({language == AppLanguage::system
                                    ? HostText::key(QStringLiteral("i18n.follow_system"))
                                    : HostText::plain(languageName(language))});
    }
    AppPreferences& preferences = preferences_;
    std::function<QCoro::Task<>(std::size_t)> write = [&preferences](std::size_t index) {
        return preferences.setLanguage(appLanguage::all[index]);
    };
    auto choosing = choosePreference(host_, generation_.guard(), std::move(list), std::move(write),
                                     "storing the language");
    if (co_await std::move(choosing)) {
        emit changed();
    }
}

QCoro::Task<> GeneralSettingsScreenState::openAppearance() {
    const Guard guard = generation_.guard();
    auto opening = host_.open(AppearanceRequest{});
    co_await std::move(opening);
    // The appearance may have been changed on the page just closed, so the label has to be read
    // again.
    if (guard) {
        emit changed();
    }
}

QCoro::Task<> GeneralSettingsScreenState::openAbout() {
    auto opening = host_.open(AboutRequest{});
    co_await std::move(opening);
}

void GeneralSettingsScreenState::back() {
    host_.closePage(std::any());
}
