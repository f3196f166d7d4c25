// The speech services page's controller: the configured services, which one transcribes and
// which one speaks, the choice of each, automatic read-aloud and the way into the editor. It
// listens to the regional rule, which decides the services a choice offers.
#pragma once

#include "core/Generation.h"
#include "core/StorefrontPolicy.h"
#include "voice/VoiceProviderConfig.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

class AppPreferences;
class ChatStore;
class PageHost;

// The collaborators; each must outlive the controller.
struct VoiceSettingsPorts {
    ChatStore& store;
    PageHost& host;
    AppPreferences& preferences;
    StorefrontPolicy& policy = StorefrontPolicy::instance();
};

class VoiceSettingsScreenState final : public QObject, private StorefrontAware {
    Q_OBJECT
public:
    explicit VoiceSettingsScreenState(VoiceSettingsPorts ports, QObject* parent = nullptr);

    const QList<VoiceProviderConfig>& providers() const { return providers_; }
    const std::optional<QString>& asrId() const { return asrId_; }
    const std::optional<QString>& ttsId() const { return ttsId_; }
    bool autoReadReplies() const;

    // The name of the service with exactly that id, else the key "i18n.not_set".
    QString name(const std::optional<QString>& id) const;

    // Reads the services and both choices; with exactly one service, a choice absent from the
    // store is written with its id. Only the newest of overlapping loads is shown.
    QCoro::Task<> load();
    // The service that transcribes (true) or speaks (false), chosen from an action list.
    QCoro::Task<> choose(bool transcription);
    // Opens the editor for service (none: a new one) and reloads once it has closed.
    QCoro::Task<> edit(std::optional<VoiceProviderConfig> service);
    // A failed write keeps the stored value, and the switch shows it.
    QCoro::Task<> setAutoReadReplies(bool on);
    void back();

signals:
    void changed();

private:
    void storefrontChanged() override;

    ChatStore& store_;
    PageHost& host_;
    AppPreferences& preferences_;
    StorefrontPolicy& policy_;
    QList<VoiceProviderConfig> providers_;
    std::optional<QString> asrId_;
    std::optional<QString> ttsId_;
    quint64 loads_ = 0;
    Generation generation_;
};
