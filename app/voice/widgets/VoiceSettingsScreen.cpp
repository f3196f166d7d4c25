#include "voice/widgets/VoiceSettingsScreen.h"

VoiceSettingsScreen::VoiceSettingsScreen(const PageHostFactory& host, QWidget* parent)
    : StandInPage(QStringLiteral("i18n.voice_services"), host, parent) {
    setObjectName(QStringLiteral("voice-settings"));
}

AppPageRoute<std::monostate> voiceSettingsRoute(PageHostFactory host) {
    return appPageRoute<std::monostate>([host] { return new VoiceSettingsScreen(host); });
}
