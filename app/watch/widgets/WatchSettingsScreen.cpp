#include "watch/widgets/WatchSettingsScreen.h"

WatchSettingsScreen::WatchSettingsScreen(const PageHostFactory& host, QWidget* parent)
    : StandInPage(QStringLiteral("i18n.watch"), host, parent) {
    setObjectName(QStringLiteral("watch-settings"));
}

AppPageRoute<std::monostate> watchSettingsRoute(PageHostFactory host) {
    return appPageRoute<std::monostate>([host] { return new WatchSettingsScreen(host); });
}
