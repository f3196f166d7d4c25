// The watch companion's settings page (phones only); a stand-in with its title and back button
// until the watch settings are built.
#pragma once

#include "settings/widgets/StandInPage.h"
#include "ui/AppRoutes.h"

#include <variant>

class WatchSettingsScreen final : public StandInPage {
    Q_OBJECT
public:
    explicit WatchSettingsScreen(const PageHostFactory& host, QWidget* parent = nullptr);
};

AppPageRoute<std::monostate> watchSettingsRoute(PageHostFactory host);
