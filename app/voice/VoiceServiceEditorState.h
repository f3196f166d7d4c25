// The speech service editor's controller: the form of one service (new, or a stored one), where
// its key comes from (its own, or a model service's it reuses), the pickers of its model and
// voice ids, the checks of a save, the save and the delete. A save or a delete outlives the
// page. It listens to the regional rule, which decides the model services that may lend a key.
#pragma once

#include "core/Generation.h"
#include "core/ProviderConfig.h"
#include "core/StorefrontPolicy.h"
#include "voice/VoiceCatalog.h"
#include "voice/VoiceProviderConfig.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <vector>

class ChatStore;
class PageHost;

// The speech model catalog as the editor reaches it: the documented ids of a dialect (for
// voices they depend on the speech model), and the ids a service reports, each asked on a
// client of its own that is closed afterwards.
struct VoiceCatalogPort {
    std::function<QList<VoiceCatalogOption>(VoiceProtocol, VoiceCatalogKind, QString ttsModel)>
        examples;
    std::function<QCoro::Task<QList<VoiceCatalogOption>>(QString key, QString baseUrl,
                                                         VoiceCatalogKind, VoiceProtocol)>
        fetchModels;
};

// The collaborators; each must outlive the controller.
struct VoiceServiceEditorPorts {
    ChatStore& store;
    PageHost& host;
    VoiceCatalogPort catalog;
    StorefrontPolicy& policy = StorefrontPolicy::instance();
};

// What the form holds; the texts as typed.
struct VoiceServiceForm final {
    VoiceProtocol protocol = VoiceProtocol::mimo;
    QString name;
    QString url;
    QString asr;
    QString tts;
    QString voice;
    QString key;
    // The model service whose key is reused; none: the service's own key.
    std::optional<qint64> textProviderId;
};

class VoiceServiceEditorState final : public QObject, private StorefrontAware {
    Q_OBJECT
public:
    // config none: a new service, which starts as MiMo's.
    VoiceServiceEditorState(std::optional<VoiceProviderConfig> config,
                            VoiceServiceEditorPorts ports, QObject* parent = nullptr);

    const VoiceServiceForm& form() const { return form_; }
    const std::optional<VoiceProviderConfig>& config() const { return config_; }
    bool editing() const { return config_.has_value(); }
    bool saving() const { return saving_; }
    bool obscureKey() const { return obscureKey_; }
    // The model services, once read; empty until then.
    const std::vector<ProviderConfig>& textProviders() const { return textProviders_; }

    // Form edits from the view; they announce nothing.
    void setName(const QString& text) { form_.name = text; }
    void setUrl(const QString& text) { form_.url = text; }
    void setAsr(const QString& text) { form_.asr = text; }
    void setTts(const QString& text) { form_.tts = text; }
    void setVoice(const QString& text) { form_.voice = text; }
    void setKey(const QString& text) { form_.key = text; }
    void toggleObscureKey();

    // The model services that may lend the current dialect their key, at this moment.
    std::vector<ProviderConfig> keyCandidates() const;
    // The key source row's value: a key, or the name of the model service reused.
    QString keySourceLabel() const;

    // Reads the model services; a failure leaves the list as it was.
    QCoro::Task<> loadTextProviders();
    QCoro::Task<> pickProtocol();
    // Applies the dialect's preset to the five fields, empties the key and picks the key source.
    void selectProtocol(VoiceProtocol protocol);
    QCoro::Task<> pickKeySource();
    // Phones and macOS only: a scanned key replaces the key field.
    QCoro::Task<> scanKey();
    // Opens the picker for one of the three ids; a chosen id replaces the field.
    QCoro::Task<> pickCatalog(VoiceCatalogKind kind);
    // What the picker's refresh asks, for this form: none where no list can be asked for.
    std::function<QCoro::Task<QList<VoiceCatalogOption>>()> catalogRefresh(VoiceCatalogKind kind);
    QCoro::Task<> save();
    // Deletes the edited service after a confirmation; nothing while adding.
    QCoro::Task<> remove();
    void back();

signals:
    void changed();

private:
    void storefrontChanged() override;
    // The record the form describes, or a FormatException with a shown text; writes nothing.
    static QCoro::Task<VoiceProviderConfig> checkedRecord(ChatStore& store,
                                                          std::optional<VoiceProviderConfig> config,
                                                          VoiceServiceForm form);
    QCoro::Task<> showFailure(QString message);

    std::optional<VoiceProviderConfig> config_;
    ChatStore& store_;
    PageHost& host_;
    VoiceCatalogPort catalog_;
    StorefrontPolicy& policy_;
    VoiceServiceForm form_;
    std::vector<ProviderConfig> textProviders_;
    bool saving_ = false;
    bool obscureKey_ = true;
    Generation generation_;
};
