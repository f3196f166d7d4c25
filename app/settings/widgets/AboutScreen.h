// The About page: the product's name, version and build number, the maker's links, the contact
// address and the way to the licences. It asks for the version once it opens.
#pragma once

#include "settings/widgets/HubPageParts.h"
#include "ui/AppRoutes.h"

#include <QWidget>

#include <memory>
#include <variant>

class AboutScreenState;
class IosRow;
class SettingsPageFrame;

class AboutScreen final : public QWidget {
    Q_OBJECT
public:
    explicit AboutScreen(HubPageParts parts, QWidget* parent = nullptr);
    ~AboutScreen() override;

    AboutScreenState& state() const { return *state_; }
    SettingsPageFrame* frame() const { return frame_; }
    IosRow* versionRow() const { return versionRow_; }
    IosRow* buildRow() const { return buildRow_; }
    // The link rows top to bottom: site, wishes, key guide, contact, licences.
    QList<IosRow*> linkRows() const { return linkRows_; }

private:
    void showVersion();
    QWidget* buildLinks(const HubPageParts& parts);

    std::unique_ptr<PageHost> host_;
    std::unique_ptr<AboutScreenState> state_;
    SettingsPageFrame* frame_;
    QWidget* informationSlot_;
    IosRow* versionRow_ = nullptr;
    IosRow* buildRow_ = nullptr;
    QList<IosRow*> linkRows_;
};

AppPageRoute<std::monostate> aboutRoute(HubPageParts parts);
