/*
 * Turns a web address into a tappable settings row and stacks such rows into a section. A tap on
 * an enabled row goes through launch to openApiKeyHelp, which receives the host and clipboard from
 * ApiKeyHelpLinks; both are references, so they must outlive the rows.
 */
#include "provider/widgets/ApiKeyHelpSection.h"

#include "core/Launch.h"
#include "core/Logging.h"
#include "provider/ApiKeyHelp.h"
#include "ui/IosKit.h"
#include "ui/KitIcons.h"

#include <QLabel>
#include <QPointer>

#include <memory>

namespace {

QWidget* linkIcon() {
    auto* icon = new QLabel;
    const int size = IosStyle::row::leadingBox - 8;
    icon->setFixedSize(size, size);
    icon->setPixmap(KitIcons::tinted(KitIcons::icon(KitIcons::Glyph::link), size,
                                     IosColors::current().blue, icon->devicePixelRatioF()));
    return icon;
}

} // namespace

IosRow* apiKeyHelpRow(ApiKeyHelpLinks links, const QString& url, const QString& title,
                      bool enabled) {
    QString shown = url;
    if (shown.startsWith(QLatin1String("https://"))) {
        shown.remove(0, int(qstrlen("https://")));
    }
    // The tap watches the row it belongs to, which exists only once the options are built.
    auto self = std::make_shared<QPointer<IosRow>>();
    // Stays an empty function while the row is disabled.
    std::function<void()> onTap;
    if (enabled) {
        onTap = [links, url, self] {
            // The QPointer turns null when the row is destroyed, so a late tap ends here.
            if (self->isNull()) {
                return;
            }
            const Guard page(self->data());
            launch(logSettings, "opening a key page", [links, url, page] {
                return openApiKeyHelp(links.host, links.clipboard, page, url);
            });
        };
    }
    // The handler shares self by shared_ptr, so filling it after construction reaches the copy
    // inside the row.
    auto* row = new IosRow({.title = title,
                            .subtitle = shown,
                            .leading = linkIcon(),
                            .onTap = std::move(onTap),
                            .chevron = true});
    *self = row;
    return row;
}

IosSection* apiKeyHelpSection(ApiKeyHelpLinks links, const QString& kind,
                              const std::optional<QString>& consoleUrl, bool enabled) {
    auto* section = new IosSection(QStringLiteral("i18n.get_api_key"));
    if (consoleUrl) {
        section->addChild(
            apiKeyHelpRow(links, *consoleUrl, QStringLiteral("i18n.get_an_api_key"), enabled));
    }
    section->addChild(apiKeyHelpRow(links, apiKeyHelp::guideUrl(kind),
                                    QStringLiteral("i18n.api_key_guide"), enabled));
    return section;
}
