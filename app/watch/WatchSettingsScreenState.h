// The watch settings page's controller: whether a watch is connected and has the companion
// application, the way to its store page, the model the watch chats with and spoken replies.
// It listens to the application's life cycle (a resume checks the watches again) and to the
// regional rule (which decides the services offered). Every change applies only while the
// page is shown; of overlapping checks or loads, the last to finish sets the fields.
#pragma once

#include "chat/ProviderModels.h"
#include "core/Generation.h"
#include "core/ProviderConfig.h"
#include "core/StorefrontPolicy.h"
#include "watch/WatchRequest.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>
#include <vector>

class AppLifecycle;
class BinaryMessenger;
class ChatStore;
class PageHost;

// The collaborators; each must outlive the controller.
struct WatchSettingsPorts {
    ChatStore& store;
    PageHost& host;
    BinaryMessenger& messenger;
    AppLifecycle& lifecycle;
    SharedModelClients modelClients;
    StorefrontPolicy& policy = StorefrontPolicy::instance();
};

class WatchSettingsScreenState final : public QObject, private StorefrontAware {
    Q_OBJECT
public:
    // Observes the life cycle and the regional rule; start() runs the first reads.
    explicit WatchSettingsScreenState(WatchSettingsPorts ports, QObject* parent = nullptr);
    ~WatchSettingsScreenState() override;

    const std::vector<ProviderConfig>& providers() const { return providers_; }
    const std::optional<qint64>& providerId() const { return providerId_; }
    const std::optional<QString>& model() const { return model_; }
    bool speakReplies() const { return speakReplies_; }
    qint64 connected() const { return connected_; }
    const QList<MissingWatch>& missing() const { return missing_; }
    bool checking() const { return checking_; }
    bool isApple() const { return isApple_; }
    bool installed() const { return installed_; }
    bool installing() const { return installing_; }
    const std::optional<QString>& statusError() const { return statusError_; }

    // The status line: a key, or the text of a failed check.
    QString watchStatus() const;
    // The model row's value: the service's name and the model, or a key.
    QString modelSummary() const;

    // Starts load and checkWatches without waiting.
    void start();
    QCoro::Task<> load();
    QCoro::Task<> checkWatches();
    QCoro::Task<> chooseModel();
    QCoro::Task<> openWatchStore(QString nodeId);
    // A failed write keeps the stored value, and the switch shows it.
    QCoro::Task<> setSpeakReplies(bool on);
    QCoro::Task<> openVoiceServices();
    void back();

signals:
    void changed();

private:
    void storefrontChanged() override;
    QCoro::Task<> showSaveFailure();

    ChatStore& store_;
    PageHost& host_;
    BinaryMessenger& messenger_;
    SharedModelClients modelClients_;
    StorefrontPolicy& policy_;
    std::vector<ProviderConfig> providers_;
    std::optional<qint64> providerId_;
    std::optional<QString> model_;
    bool speakReplies_ = false;
    qint64 connected_ = 0;
    QList<MissingWatch> missing_;
    bool checking_ = true;
    bool isApple_ = false;
    bool installed_ = false;
    bool installing_ = false;
    std::optional<QString> statusError_;
    Generation generation_;
};
