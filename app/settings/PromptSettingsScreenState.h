// The prompts page's controller: the global prompt, the stored services and the per-model
// prompts, read together, and the command that opens the editor and reads them again after.
#pragma once

#include "core/Generation.h"
#include "core/ModelPrompt.h"
#include "core/ProviderConfig.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>
#include <vector>

class ChatStore;
class PageHost;

class PromptSettingsScreenState final : public QObject {
    Q_OBJECT
public:
    // store and host must outlive the controller.
    PromptSettingsScreenState(ChatStore& store, PageHost& host, QObject* parent = nullptr);

    const QString& globalPrompt() const { return globalPrompt_; }
    const std::vector<ProviderConfig>& providers() const { return providers_; }
    const std::vector<ModelPrompt>& modelPrompts() const { return modelPrompts_; }
    // The name of the service of that id, or the deleted-service key.
    QString providerName(qint64 providerId) const;

    // Reads all three; a failure leaves every field as it was.
    QCoro::Task<> load();
    // Opens the editor: for the global prompt, else for modelPrompt (none: a new one); reads
    // everything again when it closes.
    QCoro::Task<> edit(bool global, std::optional<ModelPrompt> modelPrompt = std::nullopt);
    void back();

signals:
    void loaded();

private:
    ChatStore& store_;
    PageHost& host_;
    QString globalPrompt_;
    std::vector<ProviderConfig> providers_;
    std::vector<ModelPrompt> modelPrompts_;
    Generation generation_;
};
