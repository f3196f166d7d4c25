// The prompts page: the global prompt's row, one row per per-model prompt and the row that adds
// one, with a hint while no service exists. Its controller does the work.
#pragma once

#include "settings/widgets/SettingsPageFrame.h"
#include "ui/AppRoutes.h"

#include <QWidget>

#include <memory>
#include <variant>

class IosRow;
class IosSection;
class PageHost;
class PromptSettingsScreenState;
class WrappedText;

class PromptSettingsScreen final : public QWidget {
    Q_OBJECT
public:
    explicit PromptSettingsScreen(SettingsPageParts parts, QWidget* parent = nullptr);
    ~PromptSettingsScreen() override;

    PromptSettingsScreenState& state() const { return *state_; }
    IosRow* globalRow() const { return globalRow_; }
    IosSection* perModelSection() const { return perModel_; }
    IosRow* addRow() const { return addRow_; }
    // Shown only while no service exists.
    WrappedText* hint() const { return hint_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showState();
    IosSection* buildGlobalSection();
    IosSection* buildPerModelSection();

    std::unique_ptr<PageHost> host_;
    std::unique_ptr<PromptSettingsScreenState> state_;
    SettingsPageFrame* frame_;
    QWidget* globalSlot_;
    QWidget* perModelSlot_;
    IosRow* globalRow_ = nullptr;
    IosSection* perModel_ = nullptr;
    IosRow* addRow_ = nullptr;
    WrappedText* hint_;
    bool opened_ = false;
};

AppPageRoute<std::monostate> promptSettingsRoute(SettingsPageParts parts);
