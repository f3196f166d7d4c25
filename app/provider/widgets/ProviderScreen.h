// The model services page: the stored services with their actions, the prompts row, the
// presets in three groups and the other ways to add a service. Its controller does the work;
// the page shows its state and rebuilds a part when that part changed.
#pragma once

#include "settings/widgets/SettingsPageFrame.h"
#include "ui/AppRoutes.h"

#include <QWidget>

#include <memory>

class IosSection;
class PageHost;
class ProviderScreenState;
class StorefrontPolicy;

class ProviderScreen final : public QWidget {
    Q_OBJECT
public:
    // policy must outlive the page.
    ProviderScreen(SettingsPageParts parts, StorefrontPolicy& policy, QWidget* parent = nullptr);
    ~ProviderScreen() override;

    ProviderScreenState& state() const { return *state_; }
    SettingsPageFrame* frame() const { return frame_; }
    IosSection* servicesSection() const { return services_; }
    // The three preset sections, in order.
    const QList<IosSection*>& presetSections() const { return presets_; }
    IosSection* otherSection() const { return other_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showServices();
    void showPresets();
    IosSection* chatSettingsSection();
    IosSection* otherServicesSection();

    std::unique_ptr<PageHost> host_;
    std::unique_ptr<ProviderScreenState> state_;
    SettingsPageFrame* frame_;
    QWidget* servicesSlot_;
    QWidget* presetsSlot_;
    IosSection* services_ = nullptr;
    QList<IosSection*> presets_;
    IosSection* other_ = nullptr;
    bool opened_ = false;
};

// The page as a route; it answers whether a service was stored, imported or deleted.
AppPageRoute<bool> providerScreenRoute(SettingsPageParts parts, StorefrontPolicy& policy);
