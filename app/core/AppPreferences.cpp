/*
 * Keeps the view preferences in memory, in step with the settings store, and tells the views when
 * one changes. load() fills the members from a single read of the store, while loadLocalization()
 * settles only the language. A setter awaits its write, then updates the member and ends in
 * notify(). Platform signals reach the same notify(), so a view needs just the one signal.
 * Language changes also go to a paired watch, in a call that no caller waits for.
 */
#include "core/AppPreferences.h"

#include "core/ArgumentError.h"
#include "core/BinaryMessenger.h"
#include "core/ChatStore.h"
#include "core/FailureLog.h"
#include "core/Logging.h"
#include "core/MethodChannel.h"
#include "core/Platform.h"
#include "core/SettingsKeys.h"
#include "i18n/I18n.h"
#include "platform/SystemAppearance.h"
#include "watch/WatchChannels.h"

#include <QCoreApplication>

#include <algorithm>
#include <exception>
#include <vector>

namespace {

const QString languageKey = settingsKeys::appLanguage;
const QString skinKey = settingsKeys::appSkin;
const QString appearanceKey = settingsKeys::appAppearance;
const QString autoReadKey = settingsKeys::voiceAutoRead;
const QString agentEnabledKey = settingsKeys::agentEnabled;
const QString simpleInfoKey = settingsKeys::chatInfoSimple;
const QString contextWindowKey = settingsKeys::chatContextWindowTokens;
const QString agentContextWindowKey = settingsKeys::agentContextWindowTokens;
const QString chatInfoPrefix = settingsKeys::chatInfoPrefix;
const QString simpleChatInfoPrefix = settingsKeys::chatInfoSimplePrefix;

// The stored form of a boolean; isOne() reads it back.
QString flag(bool value) {
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// An absent value and any text but "1" count as off, so a stored "true" reads as false.
bool isOne(const std::optional<QString>& stored) {
    return stored && *stored == QLatin1String("1");
}

// Used for the starting map and again by load() for an absent key, so a profile that never stored
// a choice looks the same before and after loading.
bool simpleDefault(ChatInfoField item) {
    return item == ChatInfoField::copy || item == ChatInfoField::speech;
}

// The full and the simple visibility key of each message-info item, in chatInfoField::all's
// order; made once, as every load looks them up.
struct ChatInfoKeys {
    ChatInfoField item;
    QString full;
    QString simple;
};

const std::vector<ChatInfoKeys>& chatInfoKeys() {
    static const std::vector<ChatInfoKeys> keys = [] {
        std::vector<ChatInfoKeys> made;
        for (const ChatInfoField item : chatInfoField::all) {
            const QString name = chatInfoField::name(item);
            // setChatInfoVisible() joins prefix and name in the same way; if the two differed, a
            // saved choice would not be found at the next load.
            made.push_back({item, chatInfoPrefix + name, simpleChatInfoPrefix + name});
        }
        return made;
    }();
    return keys;
}

// The details mode starts with every item shown, the simple mode with only those simpleDefault()
// names.
std::map<ChatInfoField, bool> defaultMap(bool simple) {
    std::map<ChatInfoField, bool> map;
    for (const ChatInfoField item : chatInfoField::all) {
        map[item] = simple ? simpleDefault(item) : true;
    }
    return map;
}

} // namespace

namespace appSkin {

// These texts are what setSkin() stores and load() compares. Changing one turns the choices
// already stored under it into blue at the next load.
QString id(AppSkin skin) {
    switch (skin) {
    case AppSkin::blue:
        return QStringLiteral("blue");
    case AppSkin::teal:
        return QStringLiteral("teal");
    case AppSkin::wechat:
        return QStringLiteral("wechat");
    case AppSkin::violet:
        return QStringLiteral("violet");
    }
    return QStringLiteral("blue");
}

QString label(AppSkin skin) {
    switch (skin) {
    case AppSkin::blue:
        return QStringLiteral("i18n.classic_blue");
    case AppSkin::teal:
        return QStringLiteral("i18n.teal");
    case AppSkin::wechat:
        return QStringLiteral("i18n.wechat_green");
    case AppSkin::violet:
        return QStringLiteral("i18n.violet");
    }
    return QStringLiteral("i18n.classic_blue");
}

QColor color(AppSkin skin) {
    switch (skin) {
    case AppSkin::blue:
        return QColor(0x00, 0x7A, 0xFF);
    case AppSkin::teal:
        return QColor(0x00, 0x8C, 0x83);
    case AppSkin::wechat:
        return QColor(0x07, 0xC1, 0x60);
    case AppSkin::violet:
        return QColor(0x76, 0x54, 0xD6);
    }
    // A value outside the enum gets the blue accent, matching the fallbacks of id() and label().
    return QColor(0x00, 0x7A, 0xFF);
}

} // namespace appSkin

namespace appAppearance {

// setAppearance() stores this text and load() matches it exactly, so a stored name that matches
// none ends as system.
QString name(AppAppearance appearance) {
    switch (appearance) {
    case AppAppearance::system:
        return QStringLiteral("system");
    case AppAppearance::light:
        return QStringLiteral("light");
    case AppAppearance::dark:
        return QStringLiteral("dark");
    }
    return QStringLiteral("system");
}

QString label(AppAppearance appearance) {
    switch (appearance) {
    case AppAppearance::system:
        return QStringLiteral("i18n.follow_system");
    case AppAppearance::light:
        return QStringLiteral("i18n.light");
    case AppAppearance::dark:
        return QStringLiteral("i18n.dark");
    }
    return QStringLiteral("i18n.follow_system");
}

} // namespace appAppearance

// Created on the heap as a child of the application object, which destroys it. The
// QCoreApplication must therefore exist before the first call, and the reference is good only as
// long as that object lives.
AppPreferences& AppPreferences::instance() {
    static AppPreferences* preferences =
        new AppPreferences(ChatStore::instance(), platform::systemAppearance(),
                           applicationMessenger(), QCoreApplication::instance());
    return *preferences;
}

AppPreferences::AppPreferences(SettingsStore& store, SystemAppearance& platform,
                               BinaryMessenger& messenger, QObject* parent)
    : QObject(parent)
    , store_(store)
    , platform_(platform)
    , messenger_(messenger)
    , chatInfoVisible_(defaultMap(false))
    , simpleChatInfoVisible_(defaultMap(true)) {
    // Sent whatever the appearance setting is; under a forced light or dark, the views rebuild
    // with dark() unchanged.
    connect(&platform_, &SystemAppearance::brightnessChanged, this, [this] { notify(); });
    connect(&platform_, &SystemAppearance::localesChanged, this, [this] {
        // A fixed language ignores the platform's locales. I18n has to follow first, since the
        // rebuilding views and the watch message both take the language from it.
        if (language_ == AppLanguage::system) {
            I18n::followPlatform();
            notify();
            sendWatchLanguage();
        }
    });
    // Watch syncs that fail are only logged, so each resume sends the language again.
    connect(&platform_, &SystemAppearance::resumed, this, [this] { sendWatchLanguage(); });
}

AppPreferences::~AppPreferences() = default;

bool AppPreferences::dark() const {
    switch (appearance_) {
    case AppAppearance::dark:
        return true;
    case AppAppearance::light:
        return false;
    case AppAppearance::system:
        // Leaves the switch for the platform's own brightness, read afresh on each call and not
        // cached.
        break;
    }
    return platform_.isDark();
}

std::optional<QLocale> AppPreferences::locale() const {
    switch (language_) {
    case AppLanguage::system:
        return std::nullopt;
    case AppLanguage::zh:
        return QLocale(QLocale::Chinese);
    case AppLanguage::zhTW:
        // Script and territory are spelled out because QLocale resolves plain Chinese to the
        // Simplified variant.
        return QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan);
    case AppLanguage::en:
        return QLocale(QLocale::English);
    }
    return std::nullopt;
}

bool AppPreferences::showChatInfo(ChatInfoField item) const {
    const auto& map = simpleMessageInfo_ ? simpleChatInfoVisible_ : chatInfoVisible_;
    const auto found = map.find(item);
    return found == map.end() || found->second;
}

SystemBarStyle AppPreferences::systemBarStyle() const {
    const bool isDark = dark();
    // Light icons go with a dark background: in dark mode the bar is black and both flags are
    // true, in light mode it is a pale grey and both are false.
    return SystemBarStyle{isDark, isDark ? QColor(Qt::black) : QColor(0xF2, 0xF2, 0xF7), isDark};
}

// The member and I18n's mode are set before the tables load, so a load that throws still leaves
// both on the chosen language.
QCoro::Task<> AppPreferences::applyLanguage(std::optional<QString> stored) {
    language_ = stored ? appLanguage::fromCode(*stored) : AppLanguage::zh;
    I18n::setMode(language_);
    co_await I18n::load(language_);
}

QCoro::Task<> AppPreferences::loadLocalization() {
    std::optional<QString> stored;
    try {
        // A fresh profile has no stored choice; asking for it would create the database (and
        // write its schema) before the first frame, so that waits for the first real access.
        if (!store_.knownEmpty()) {
            stored = co_await store_.setting(languageKey);
        }
    } catch (...) {
        // An unreadable choice falls back to Simplified Chinese, as an absent one does.
        logSwallowed(logSettings(), "language read", std::current_exception());
        stored.reset();
    }
    // Outside the try block, so a failure to load the text tables reaches the caller while a
    // failed read of the setting does not.
    co_await applyLanguage(stored);
}

// A key that load() looks up must be listed here. One left out is not fetched, and its preference
// would come back as the default at each start.
const QStringList& AppPreferences::loadedKeys() {
    static const QStringList keys = [] {
        QStringList made{languageKey,   agentEnabledKey, contextWindowKey, agentContextWindowKey,
                         simpleInfoKey, autoReadKey,     skinKey,          appearanceKey};
        for (const ChatInfoKeys& item : chatInfoKeys()) {
            made.push_back(item.full);
            made.push_back(item.simple);
        }
        return made;
    }();
    return keys;
}

QCoro::Task<> AppPreferences::load() {
    // Every preference in one read of the store; the language is applied as loadLocalization
    // would, and when the read fails it falls back as there before the failure passes on.
    QHash<QString, QString> values;
    // The exception is carried out of the handler because co_await is not allowed inside a catch
    // block, and the language still has to be applied.
    std::exception_ptr failure;
    try {
        values = co_await store_.settings(loadedKeys());
    } catch (...) {
        failure = std::current_exception();
    }
    // After a failed read the hash is empty, so the language lookup gives none and applyLanguage()
    // picks zh.
    const auto value = [&values](const QString& key) -> std::optional<QString> {
        const auto found = values.constFind(key);
        return found == values.constEnd() ? std::nullopt : std::optional<QString>(*found);
    };
    co_await applyLanguage(value(languageKey));
    // Rethrown before the other members are assigned; they keep what they held, and neither
    // changed() nor the watch message is sent.
    if (failure) {
        std::rethrow_exception(failure);
    }
    agentEnabled_ = isOne(value(agentEnabledKey));
    contextWindowTokens_ = ChatContext::parseWindow(value(contextWindowKey));
    agentContextWindowTokens_ = ChatContext::parseWindow(value(agentContextWindowKey));
    simpleMessageInfo_ = isOne(value(simpleInfoKey));
    autoReadReplies_ = isOne(value(autoReadKey));

    const std::optional<QString> skin = value(skinKey);
    // Reset first, so a missing or unknown id ends as blue even when load() runs again over
    // another skin.
    skin_ = AppSkin::blue;
    for (const AppSkin candidate : appSkin::all) {
        if (skin && appSkin::id(candidate) == *skin) {
            skin_ = candidate;
            break;
        }
    }
    const std::optional<QString> appearance = value(appearanceKey);
    appearance_ = AppAppearance::system;
    for (const AppAppearance candidate : appAppearance::all) {
        if (appearance && appAppearance::name(candidate) == *appearance) {
            appearance_ = candidate;
            break;
        }
    }
    for (const ChatInfoKeys& keys : chatInfoKeys()) {
        const std::optional<QString> full = value(keys.full);
        // The two modes read odd values differently. Here only an exact "0" hides an item, while
        // the simple mode shows it only for an exact "1" and uses its default when the key is
        // absent. A stored "yes" is thus shown in the details mode and hidden in the simple one.
        chatInfoVisible_[keys.item] = !(full && *full == QLatin1String("0"));
        const std::optional<QString> simple = value(keys.simple);
        simpleChatInfoVisible_[keys.item] =
            simple ? *simple == QLatin1String("1") : simpleDefault(keys.item);
    }
    // Sent after the last member is set, so no view rebuilds from a half-loaded mix.
    notify();
    sendWatchLanguage();
}

QCoro::Task<> AppPreferences::setAutoReadReplies(bool value) {
    // When the write throws, the coroutine ends here and the old value stays in force. The other
    // setters keep this order too.
    co_await store_.saveSetting(autoReadKey, flag(value));
    autoReadReplies_ = value;
    notify();
}

QCoro::Task<> AppPreferences::setAgentEnabled(bool value) {
    co_await store_.saveSetting(agentEnabledKey, flag(value));
    agentEnabled_ = value;
    notify();
}

QCoro::Task<> AppPreferences::setSimpleMessageInfo(bool value) {
    co_await store_.saveSetting(simpleInfoKey, flag(value));
    simpleMessageInfo_ = value;
    notify();
}

QCoro::Task<> AppPreferences::setChatInfoVisible(ChatInfoField item, bool value) {
    // The mode is taken when the call starts, so the write and the map it updates agree.
    const bool simple = simpleMessageInfo_;
    const QString key =
        (simple ? simpleChatInfoPrefix : chatInfoPrefix) + chatInfoField::name(item);
    co_await store_.saveSetting(key, flag(value));
    (simple ? simpleChatInfoVisible_ : chatInfoVisible_)[item] = value;
    notify();
}

// Shared by both window setters: the member pointer says which field to update. The key is taken
// by value because the coroutine may outlive its caller's arguments.
QCoro::Task<> AppPreferences::saveWindow(QString key, int value, int AppPreferences::*field) {
    // Checked before the write, so a refused size never reaches the store.
    if (std::find(contextWindows.begin(), contextWindows.end(), value) == contextWindows.end()) {
        throw ArgumentError(QStringLiteral("value"),
                            QStringLiteral("%1 is not one of the context window sizes").arg(value));
    }
    co_await store_.saveSetting(key, QString::number(value));
    this->*field = value;
    notify();
}

QCoro::Task<> AppPreferences::setContextWindowTokens(int value) {
    return saveWindow(contextWindowKey, value, &AppPreferences::contextWindowTokens_);
}

QCoro::Task<> AppPreferences::setAgentContextWindowTokens(int value) {
    return saveWindow(agentContextWindowKey, value, &AppPreferences::agentContextWindowTokens_);
}

QCoro::Task<> AppPreferences::setLanguage(AppLanguage value) {
    co_await store_.saveSetting(languageKey, appLanguage::code(value));
    language_ = value;
    // The mode changes before notify(), so the views rebuilt by the signal look their texts up in
    // the new language.
    I18n::setMode(value);
    notify();
    sendWatchLanguage();
}

QCoro::Task<> AppPreferences::setSkin(AppSkin value) {
    co_await store_.saveSetting(skinKey, appSkin::id(value));
    skin_ = value;
    notify();
}

QCoro::Task<> AppPreferences::setAppearance(AppAppearance value) {
    co_await store_.saveSetting(appearanceKey, appAppearance::name(value));
    appearance_ = value;
    notify();
}

void AppPreferences::notify() {
    emit changed();
}

void AppPreferences::sendWatchLanguage() {
    if (!platform::supportsWatchCompanion()) {
        return;
    }
    // Not awaited: the watch side is a courtesy and never holds up the caller.
    sendWatchLanguageNow();
}

QCoro::Task<> AppPreferences::sendWatchLanguageNow() {
    try {
        MethodChannel channel(messenger_, watchChannels::companion::name);
        Json arguments = Json::object();
        // The message carries just two languages: anything I18n resolves to other than English
        // goes as "zh", Traditional Chinese included. The resolved language is used, not the
        // preference, which may be system.
        arguments["language"] = I18n::current() == AppLanguage::en ? "en" : "zh";
        co_await channel.invokeMethod(watchChannels::companion::syncPreferences,
                                      std::move(arguments));
    } catch (...) {
        // A missing handler or a platform error leaves the watch as it was.
        logSwallowed(logSettings(), "watch language sync", std::current_exception());
    }
}
