// The user's view preferences: held in memory, loaded from the settings at start-up, written
// back on every change. Views listen to changed() and rebuild; the dark flag drives the palette
// and the language drives the text lookup.
#pragma once

#include "chat/ChatContext.h"
#include "core/ChatInfoField.h"
#include "core/SettingsStore.h"
#include "i18n/AppLanguage.h"

#include <QColor>
#include <QLocale>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <array>
#include <map>
#include <optional>

class BinaryMessenger;
class SystemAppearance;

enum class AppSkin { blue, teal, wechat, violet };

namespace appSkin {
inline constexpr std::array<AppSkin, 4> all = {AppSkin::blue, AppSkin::teal, AppSkin::wechat,
                                               AppSkin::violet};
// The stored id ("blue", "teal", "wechat", "violet").
QString id(AppSkin skin);
// The localisation key of the skin's name on the appearance page.
QString label(AppSkin skin);
// The light-mode accent (the palette holds the dark-mode one).
QColor color(AppSkin skin);
} // namespace appSkin

enum class AppAppearance { system, light, dark };

namespace appAppearance {
inline constexpr std::array<AppAppearance, 3> all = {AppAppearance::system, AppAppearance::light,
                                                     AppAppearance::dark};
// The stored name ("system", "light", "dark").
QString name(AppAppearance appearance);
QString label(AppAppearance appearance);
} // namespace appAppearance

// How phones should draw their status and navigation bars; desktop platforms ignore it.
struct SystemBarStyle {
    bool lightStatusIcons = false;
    QColor navigationBarColor;
    bool lightNavigationIcons = false;
    friend bool operator==(const SystemBarStyle&, const SystemBarStyle&) = default;
};

class AppPreferences final : public QObject {
    Q_OBJECT
public:
    // The context window sizes a setter accepts, in tokens (the context budget's eight).
    static constexpr std::array<int, 8> contextWindows = ChatContext::windows;
    static constexpr int defaultContextWindow = ChatContext::defaultWindow;

    // The process-wide preferences over the application's store, the platform's appearance and
    // the engine's messenger; created on first use.
    static AppPreferences& instance();

    AppPreferences(SettingsStore& store, SystemAppearance& platform, BinaryMessenger& messenger,
                   QObject* parent = nullptr);
    ~AppPreferences() override;

    bool autoReadReplies() const { return autoReadReplies_; }
    bool agentEnabled() const { return agentEnabled_; }
    bool simpleMessageInfo() const { return simpleMessageInfo_; }
    int contextWindowTokens() const { return contextWindowTokens_; }
    int agentContextWindowTokens() const { return agentContextWindowTokens_; }
    AppLanguage language() const { return language_; }
    AppSkin skin() const { return skin_; }
    AppAppearance appearance() const { return appearance_; }
    const std::map<ChatInfoField, bool>& chatInfoVisible() const { return chatInfoVisible_; }
    const std::map<ChatInfoField, bool>& simpleChatInfoVisible() const {
        return simpleChatInfoVisible_;
    }

    // appearance dark → true, light → false, system → the platform is dark now.
    bool dark() const;
    // The locale to force, or none to follow the platform (language system).
    std::optional<QLocale> locale() const;
    // Whether item shows in the info row of the details mode in force; a missing item shows.
    bool showChatInfo(ChatInfoField item) const;
    // How phones draw their system bars; a phone binding reads it on every changed(), which
    // fires whenever it may differ.
    SystemBarStyle systemBarStyle() const;

    // Reads app_language (unreadable → zh), sets language and loads the text tables; a failure
    // of the tables passes on.
    QCoro::Task<> loadLocalization();
    // Every preference, the language among them, in one read of the store; the language is
    // applied as by loadLocalization. A failing read passes on (after the language fell back
    // to zh) and leaves the rest at their defaults. Notifies once at the end.
    QCoro::Task<> load();

    // Each writes first; only after the write committed does the value change and changed()
    // fire. A failed write passes on and changes nothing.
    QCoro::Task<> setAutoReadReplies(bool value);
    QCoro::Task<> setAgentEnabled(bool value);
    QCoro::Task<> setSimpleMessageInfo(bool value);
    // Writes the key of the details mode in force and updates only that mode's map.
    QCoro::Task<> setChatInfoVisible(ChatInfoField item, bool value);
    // Only one of contextWindows; anything else throws ArgumentError ("value") unwritten.
    QCoro::Task<> setContextWindowTokens(int value);
    QCoro::Task<> setAgentContextWindowTokens(int value);
    QCoro::Task<> setLanguage(AppLanguage value);
    QCoro::Task<> setSkin(AppSkin value);
    QCoro::Task<> setAppearance(AppAppearance value);

signals:
    // Any preference, the platform brightness or (with language system) the platform locales
    // changed: views rebuild.
    void changed();

private:
    void notify();
    // Tells a paired watch the resolved language (phones only; not awaited, never fails).
    void sendWatchLanguage();
    QCoro::Task<> sendWatchLanguageNow();
    QCoro::Task<> saveWindow(QString key, int value, int AppPreferences::*field);
    // Sets language and I18n's mode from the stored code (none: zh) and loads the tables.
    QCoro::Task<> applyLanguage(std::optional<QString> stored);
    // Every key that load() reads, made once.
    static const QStringList& loadedKeys();

    SettingsStore& store_;
    SystemAppearance& platform_;
    BinaryMessenger& messenger_;

    bool autoReadReplies_ = false;
    bool agentEnabled_ = false;
    bool simpleMessageInfo_ = false;
    int contextWindowTokens_ = defaultContextWindow;
    int agentContextWindowTokens_ = defaultContextWindow;
    AppLanguage language_ = AppLanguage::zh;
    AppSkin skin_ = AppSkin::blue;
    AppAppearance appearance_ = AppAppearance::system;
    std::map<ChatInfoField, bool> chatInfoVisible_;
    std::map<ChatInfoField, bool> simpleChatInfoVisible_;
};
