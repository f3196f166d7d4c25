// The prompt editor's controller: the global prompt, or one per-model prompt to add or edit,
// with the chosen service, the typed model id and text, saving and deleting.
#pragma once

#include "core/Generation.h"
#include "core/ModelPrompt.h"
#include "core/PageHost.h"
#include "core/PageRequests.h"
#include "core/ProviderConfig.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>
#include <vector>

class ChatStore;

class PromptEditorState final : public QObject {
    Q_OBJECT
public:
    // Global mode when request holds no providers. store and host must outlive the controller.
    PromptEditorState(PromptEditorRequest request, ChatStore& store, PageHost& host,
                      QObject* parent = nullptr);

    bool global() const { return !providers_; }
    // Whether a stored prompt is edited (its service and model cannot change).
    bool editing() const { return modelPrompt_.has_value(); }
    const std::vector<ProviderConfig>& providers() const;
    const std::optional<qint64>& providerId() const { return providerId_; }
    // The chosen service's name, or none.
    std::optional<QString> providerName() const;
    const QString& model() const { return model_; }
    void setModel(const QString& model) { model_ = model; }
    const QString& prompt() const { return prompt_; }
    void setPrompt(const QString& prompt) { prompt_ = prompt; }
    bool saving() const { return saving_; }

    // Offers the services; a choice takes that service and its default model.
    QCoro::Task<> chooseProvider();
    // Ignored while saving; refuses an incomplete per-model prompt; closes with true once stored.
    QCoro::Task<> save();
    // Asks first; closes with true once deleted. Only for a stored prompt.
    QCoro::Task<> deletePrompt();
    void back();

signals:
    // The service and the model text were replaced by a choice.
    void providerChosen();
    void savingChanged();

private:
    QCoro::Task<> store();
    QCoro::Task<> showError(HostText text);

    ChatStore& store_;
    PageHost& host_;
    std::optional<std::vector<ProviderConfig>> providers_;
    std::optional<ModelPrompt> modelPrompt_;
    std::optional<qint64> providerId_;
    QString model_;
    QString prompt_;
    bool saving_ = false;
    Generation generation_;
};
