// The memory page: a spinner until the first read, then the memory switch, the profile's row
// and its clear row, and the switch of the chats' default. Its controller does the work.
#pragma once

#include "settings/widgets/SettingsPageFrame.h"
#include "ui/AppRoutes.h"

#include <QWidget>

#include <memory>
#include <variant>

class IosActivityIndicator;
class IosRow;
class IosSwitch;
class MemorySettingsScreenState;
class PageHost;

class MemorySettingsScreen final : public QWidget {
    Q_OBJECT
public:
    explicit MemorySettingsScreen(SettingsPageParts parts, QWidget* parent = nullptr);
    ~MemorySettingsScreen() override;

    MemorySettingsScreenState& state() const { return *state_; }
    // Only until the first read has ended.
    IosActivityIndicator* indicator() const { return indicator_; }
    // The rest only after it.
    IosSwitch* memorySwitch() const { return memorySwitch_; }
    IosRow* editRow() const { return editRow_; }
    // Only while a profile is stored.
    IosRow* clearRow() const { return clearRow_; }
    IosSwitch* defaultSwitch() const { return defaultSwitch_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showState();
    QWidget* buildContent();
    QWidget* memorySection();
    QWidget* defaultSection();

    std::unique_ptr<PageHost> host_;
    std::unique_ptr<MemorySettingsScreenState> state_;
    QWidget* contentSlot_;
    IosActivityIndicator* indicator_ = nullptr;
    IosSwitch* memorySwitch_ = nullptr;
    IosRow* editRow_ = nullptr;
    IosRow* clearRow_ = nullptr;
    IosSwitch* defaultSwitch_ = nullptr;
    bool opened_ = false;
};

AppPageRoute<std::monostate> memorySettingsRoute(SettingsPageParts parts);
