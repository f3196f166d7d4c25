/*
 * Parses text into a URL that must name a scheme and a host, and passes valid URLs to the
 * desktop's handler.
 */
#include "platform/LinkOpener.h"

#include <QDesktopServices>

namespace {

class DesktopLinkOpener final : public LinkOpener {
public:
    bool open(const QUrl& url) override { return url.isValid() && QDesktopServices::openUrl(url); }
};

} // namespace

std::optional<QUrl> parseLink(const QString& text) {
    for (const QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Control) {
            return std::nullopt;
        }
    }
    const QUrl url(text, QUrl::StrictMode);
    // "mailto:someone" has a scheme but no host, so it gives none.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

LinkOpener& systemLinkOpener() {
    static DesktopLinkOpener opener;
    return opener;
}
