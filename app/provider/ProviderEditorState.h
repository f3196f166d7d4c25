// The model service editor's controller: the form's texts or the service as JSON, the protocol
// and preset it belongs to, the model list fetched for it, and saving it with its key. It
// listens to the regional rule, which changes the key help it offers.
#pragma once

#include "core/Generation.h"
#include "core/PageRequests.h"
#include "core/ProviderConfig.h"
#include "core/StorefrontPolicy.h"

#include <QObject>
#include <QStringList>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class ChatStore;
class Clock;
class ModelApiClient;
class PageHost;

// A model client for one service and key; tests make theirs trust a loopback server.
using ModelClientFactory =
    std::function<std::unique_ptr<ModelApiClient>(const ProviderConfig&, const QString&)>;

// The collaborators; each must outlive the controller.
struct ProviderEditorPorts {
    ChatStore& store;
    PageHost& host;
    Clock& clock;
    ModelClientFactory clients;
    StorefrontPolicy& policy = StorefrontPolicy::instance();
};

class ProviderEditorState final : public QObject, private StorefrontAware {
    Q_OBJECT
public:
    // The last list fetched on the page, with what it was fetched for.
    struct Fetch {
        QString baseUrl;
        QString apiKey; // the key field's trimmed text then; empty when the stored key was used
        QStringList models;
        ApiProtocol protocol = ApiProtocol::openAi;
    };

    // input.config set: edit mode; neither set: a blank custom service.
    ProviderEditorState(ProviderEditorRequest input, ProviderEditorPorts ports,
                        QObject* parent = nullptr);
    ~ProviderEditorState() override;

    bool editing() const { return config_.has_value(); }

    const QString& name() const { return name_; }
    const QString& baseUrl() const { return baseUrl_; }
    const QString& model() const { return model_; }
    const QString& key() const { return key_; }
    const QString& json() const { return json_; }
    void setName(const QString& text);
    void setBaseUrl(const QString& text);
    void setModel(const QString& text);
    void setKey(const QString& text);
    void setJson(const QString& text);

    ApiProtocol protocol() const { return protocol_; }
    const std::optional<QString>& presetId() const { return presetId_; }
    bool jsonMode() const { return jsonMode_; }
    bool busy() const { return busy_; }
    bool obscureKey() const { return obscureKey_; }
    void toggleObscureKey();
    const std::optional<Fetch>& lastFetch() const { return lastFetch_; }

    // The base URL the key help looks up: the field's in form mode, the JSON's "baseUrl" string
    // in JSON mode.
    QString helpBaseUrl() const;

    // The form read and validated (FormatException): the config and the trimmed key.
    ProviderConfig::Imported formValue() const;
    // The JSON read by the import format, keeping the page's preset id when it names none.
    ProviderConfig::Imported jsonValue() const;

    // Converts the form to JSON (never fails) or the JSON to the form (validated); the mode
    // changes only on success, a failure shows the error.
    void switchMode(bool toJson);
    // Each ends once its pages and alerts have closed.
    QCoro::Task<> chooseProtocol();
    // Only where the platform scans QR codes.
    QCoro::Task<> scanApiKey();
    QCoro::Task<> fetchModels();
    // Ignored while busy; closes the page with true once stored.
    QCoro::Task<> save();
    // The back button: closes without a result.
    void back();

signals:
    void changed();

private:
    struct FreshFetch;

    void storefrontChanged() override;
    ProviderConfig::Imported currentValue() const;
    void setText(QString& field, const QString& text);
    void setBusy(bool busy);
    void setPickedModel(const QString& id);
    // The alert for a failure; callers check first that the page is still shown.
    QCoro::Task<> showError(std::exception_ptr failure);
    static QCoro::Task<QStringList> fetchFresh(std::shared_ptr<const FreshFetch> fetch);

    ChatStore& store_;
    PageHost& host_;
    Clock& clock_;
    ModelClientFactory clients_;
    std::optional<ProviderConfig> config_;
    QString name_;
    QString baseUrl_;
    QString model_;
    QString key_;
    QString json_;
    ApiProtocol protocol_ = ApiProtocol::openAi;
    std::optional<QString> presetId_;
    bool jsonMode_ = false;
    bool busy_ = false;
    bool obscureKey_ = true;
    std::optional<Fetch> lastFetch_;
    Generation generation_;
};
