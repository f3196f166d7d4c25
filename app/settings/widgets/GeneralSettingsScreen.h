// The general settings page: data and privacy, then the language, the appearance and the About
// page. It rebuilds whenever the preferences notify or its controller asks.
#pragma once

#include "settings/widgets/HubPageParts.h"
#include "ui/AppRoutes.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <variant>

class GeneralSettingsScreenState;
class IosRow;
class SettingsPageFrame;

class GeneralSettingsScreen final : public QWidget {
    Q_OBJECT
public:
    GeneralSettingsScreen(HubPageParts parts, std::function<bool()> canClearData,
                          QWidget* parent = nullptr);
    ~GeneralSettingsScreen() override;

    // The reference is valid only as long as the page, which owns the controller.
    GeneralSettingsScreenState& state() const { return *state_; }
    SettingsPageFrame* frame() const { return frame_; }
    // The four row accessors answer the rows of the latest rebuild; ask again after a change
    // instead of keeping the pointer.
    IosRow* privacyRow() const { return privacyRow_; }
    IosRow* languageRow() const { return languageRow_; }
    IosRow* appearanceRow() const { return appearanceRow_; }
    IosRow* aboutRow() const { return aboutRow_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();

    // Keep host_ above state_: members are initialised in this order, and the controller is built
    // with *host_.
    std::unique_ptr<PageHost> host_;
    std::unique_ptr<GeneralSettingsScreenState> state_;
    SettingsPageFrame* frame_;
    // The place in the frame whose content rebuild replaces; the frame and the slot themselves
    // stay for the page's life.
    QWidget* slot_;
    // Null only until the constructor's first rebuild.
    IosRow* privacyRow_ = nullptr;
    IosRow* languageRow_ = nullptr;
    IosRow* appearanceRow_ = nullptr;
    IosRow* aboutRow_ = nullptr;
};

AppPageRoute<std::monostate> generalSettingsRoute(HubPageParts parts,
                                                  std::function<bool()> canClearData);
