/*
 * Offers the appearance modes and skins as lists and stores the one picked. Each chooser builds
 * its list from an array, hands it to choosePreference with a write function that indexes the same
 * array, and emits changed when the result is true.
 */
#include "settings/AppearanceScreenState.h"

#include "core/AppPreferences.h"
#include "core/PageHost.h"
#include "settings/PreferenceChoice.h"

namespace {

// Entries keep the order of values, which callers rely on to turn a chosen index back into a
// value. Labels are passed as keys, not as translated text.
template <typename Values, typename Label>
HostActionList choiceList(const char* titleKey, const Values& values, Label label) {
    HostActionList list{HostText::key(QString::fromLatin1(titleKey)),
                        {},
                        HostText::key(QStringLiteral("i18n.cancel"))};
    for (const auto value : values) {
        list.entries.push_back({HostText::key(label(value))});
    }
    return list;
}

} // namespace

AppearanceScreenState::AppearanceScreenState(AppPreferences& preferences, PageHost& host,
                                             QObject* parent)
    : QObject(parent)
    , preferences_(preferences)
    , host_(host) {}

QString AppearanceScreenState::modeLabel() const {
    return appAppearance::label(preferences_.appearance());
}

QString AppearanceScreenState::skinLabel() const {
    return appSkin::label(preferences_.skin());
}

QCoro::Task<> AppearanceScreenState::chooseMode() {
    AppPreferences& preferences = preferences_;
    // The lambda captures the preferences rather than this, so the write does not touch the
    // controller.
    std::function<QCoro::Task<>(std::size_t)> write = [&preferences](std::size_t index) {
        return preferences.setAppearance(appAppearance::all[index]);
    };
    auto choosing =
        choosePreference(host_, generation_.guard(),
                         choiceList("i18n.mode", appAppearance::all, &appAppearance::label),
                         std::move(write), "storing the appearance");
    if (co_await std::move(choosing)) {
        emit changed();
    }
}

QCoro::Task<> AppearanceScreenState::chooseSkin() {
    AppPreferences& preferences = preferences_;
    // The index must refer to appSkin::all, the array the list below is built from.
    std::function<QCoro::Task<>(std::size_t)> write = [&preferences](std::size_t index) {
        return preferences.setSkin(appSkin::all[index]);
    };
    auto choosing = choosePreference(host_, generation_.guard(),
                                     choiceList("i18n.accent_color", appSkin::all, &appSkin::label),
                                     std::move(write), "storing the skin");
    if (co_await std::move(choosing)) {
        emit changed();
    }
}

void AppearanceScreenState::back() {
    host_.closePage(std::any());
}
