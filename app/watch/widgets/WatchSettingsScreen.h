// The watch companion's settings page (phones only): the watch's status and the companion's
// installation, the model the watch chats with, spoken replies and the way to the speech
// services. It rebuilds on every change of its controller.
#pragma once

#include "chat/ProviderModels.h"
#include "ui/AppRoutes.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>
#include <variant>

class AppLifecycle;
class BinaryMessenger;
class ChatStore;
class IosActivityIndicator;
class IosRow;
class IosSection;
class IosSwitch;
class PageHost;
class SettingsPageFrame;
class WatchSettingsScreenState;

// What the page is built from; host makes the page's host once the page exists.
struct WatchPageParts {
    ChatStore& store;
    BinaryMessenger& messenger;
    AppLifecycle& lifecycle;
    SharedModelClients modelClients;
    std::function<std::unique_ptr<PageHost>(QWidget* page)> host;
};

class WatchSettingsScreen final : public QWidget {
    Q_OBJECT
public:
    explicit WatchSettingsScreen(WatchPageParts parts, QWidget* parent = nullptr);
    ~WatchSettingsScreen() override;

    WatchSettingsScreenState& state() const { return *state_; }
    SettingsPageFrame* frame() const { return frame_; }
    // The parts as last built.
    IosSection* companionSection() const { return shown_.companion; }
    IosRow* statusRow() const { return shown_.status; }
    IosActivityIndicator* spinner() const { return shown_.spinner; }
    const QList<IosRow*>& installRows() const { return shown_.installs; }
    IosSection* chatSection() const { return shown_.chat; }
    IosRow* modelRow() const { return shown_.model; }
    IosSwitch* speakSwitch() const { return shown_.speak; }
    IosSection* voiceSection() const { return shown_.voice; }
    IosRow* voiceRow() const { return shown_.voiceServices; }

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Shown {
        IosSection* companion = nullptr;
        IosRow* status = nullptr;
        IosActivityIndicator* spinner = nullptr;
        QList<IosRow*> installs;
        IosSection* chat = nullptr;
        IosRow* model = nullptr;
        IosSwitch* speak = nullptr;
        IosSection* voice = nullptr;
        IosRow* voiceServices = nullptr;
    };

    void rebuild();
    IosSection* buildCompanion();
    IosSection* buildChat();
    IosSection* buildVoice();

    std::unique_ptr<PageHost> host_;
    std::unique_ptr<WatchSettingsScreenState> state_;
    SettingsPageFrame* frame_;
    QWidget* content_;
    Shown shown_;
};

AppPageRoute<std::monostate> watchSettingsRoute(WatchPageParts parts);
