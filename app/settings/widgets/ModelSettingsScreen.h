// The model settings hub: the rows that lead to memory, the model services, the prompts and
// the chats' context window. Its controller opens them.
#pragma once

#include "settings/widgets/SettingsPageFrame.h"
#include "ui/AppRoutes.h"

#include <QWidget>

#include <memory>
#include <variant>

class IosRow;
class ModelSettingsScreenState;
class PageHost;

class ModelSettingsScreen final : public QWidget {
    Q_OBJECT
public:
    explicit ModelSettingsScreen(SettingsPageParts parts, QWidget* parent = nullptr);
    ~ModelSettingsScreen() override;

    IosRow* memoryRow() const { return memoryRow_; }
    IosRow* servicesRow() const { return servicesRow_; }
    IosRow* promptsRow() const { return promptsRow_; }
    IosRow* contextRow() const { return contextRow_; }

private:
    std::unique_ptr<PageHost> host_;
    std::unique_ptr<ModelSettingsScreenState> state_;
    IosRow* memoryRow_;
    IosRow* servicesRow_;
    IosRow* promptsRow_;
    IosRow* contextRow_;
};

AppPageRoute<std::monostate> modelSettingsRoute(SettingsPageParts parts);
