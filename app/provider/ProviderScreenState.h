// The model services page's controller: the stored services, newest first, the preset groups
// the regional rule leaves, and the commands that open the editor or the scanner, list a
// service's actions and delete one. changed records whether anything was stored or removed.
#pragma once

#include "core/ChatStore.h"
#include "core/Generation.h"
#include "core/ProviderConfig.h"
#include "core/ProviderPreset.h"
#include "core/StorefrontPolicy.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>
#include <vector>

class PageHost;

// One section of presets: its header and footer keys (footer empty for none) and its presets.
struct ProviderPresetGroup {
    QString headerKey;
    QString footerKey;
    std::vector<ProviderPreset> presets;
};

// The three groups with the presets the regional rule does not block, in table order; a group
// left without presets is still there.
std::vector<ProviderPresetGroup> providerPresetGroups();

class ProviderScreenState final : public QObject, private StorefrontAware {
    Q_OBJECT
public:
    // store, host and policy must outlive the controller.
    ProviderScreenState(ChatStore& store, PageHost& host, StorefrontPolicy& policy,
                        QObject* parent = nullptr);

    const std::vector<ProviderConfig>& providers() const { return providers_; }
    // Stored services this version cannot use, shown as such and never changed.
    const std::vector<UnusableProvider>& unusable() const { return unusable_; }
    bool changed() const { return changed_; }
    const std::vector<ProviderPresetGroup>& presetGroups() const { return presetGroups_; }
    // The footer of the stored services: where their keys stay on this platform.
    static QString keysFooterKey();

    // Reads the stored services; a failed read changes nothing.
    QCoro::Task<> load();
    // Opens the editor; a save reads the list again.
    QCoro::Task<> edit(std::optional<ProviderConfig> config, std::optional<ProviderPreset> preset);
    // Opens the scanner for a whole service, where the platform has one.
    QCoro::Task<> scanImport();
    QCoro::Task<> providerActions(ProviderConfig service);
    // Asks first; only a yes deletes.
    QCoro::Task<> deleteService(ProviderConfig service);
    // The back button: closes the page with changed.
    void back();

signals:
    void providersChanged();
    void presetGroupsChanged();

private:
    void storefrontChanged() override;

    ChatStore& store_;
    PageHost& host_;
    std::vector<ProviderConfig> providers_;
    std::vector<UnusableProvider> unusable_;
    std::vector<ProviderPresetGroup> presetGroups_;
    bool changed_ = false;
    Generation generation_;
};
