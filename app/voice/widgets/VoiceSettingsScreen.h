// The speech services page; a stand-in with its title and back button until the voice
// settings are built.
#pragma once

#include "settings/widgets/StandInPage.h"
#include "ui/AppRoutes.h"

#include <variant>

class VoiceSettingsScreen final : public StandInPage {
    Q_OBJECT
public:
    explicit VoiceSettingsScreen(const PageHostFactory& host, QWidget* parent = nullptr);
};

AppPageRoute<std::monostate> voiceSettingsRoute(PageHostFactory host);
