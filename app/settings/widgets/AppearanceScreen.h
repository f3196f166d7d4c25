// The appearance page: the mode (follow system, light, dark) and the accent skin. It rebuilds
// whenever the preferences notify or its controller asks.
#pragma once

#include "settings/widgets/HubPageParts.h"
#include "ui/AppRoutes.h"

#include <QWidget>

#include <memory>
#include <variant>

class AppearanceScreenState;
class IosRow;
class SettingsPageFrame;

class AppearanceScreen final : public QWidget {
    Q_OBJECT
public:
    explicit AppearanceScreen(HubPageParts parts, QWidget* parent = nullptr);
    ~AppearanceScreen() override;

    AppearanceScreenState& state() const { return *state_; }
    SettingsPageFrame* frame() const { return frame_; }
    IosRow* modeRow() const { return modeRow_; }
    IosRow* skinRow() const { return skinRow_; }

private:
    void rebuild();

    std::unique_ptr<PageHost> host_;
    std::unique_ptr<AppearanceScreenState> state_;
    SettingsPageFrame* frame_;
    QWidget* slot_;
    IosRow* modeRow_ = nullptr;
    IosRow* skinRow_ = nullptr;
};

AppPageRoute<std::monostate> appearanceRoute(HubPageParts parts);
