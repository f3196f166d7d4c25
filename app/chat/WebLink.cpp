/*
 * Parses the target, then tests its host and scheme; a failed step gives nullopt.
 */
#include "chat/WebLink.h"

#include "platform/LinkOpener.h"

std::optional<QUrl> webLink(const QString& target) {
    std::optional<QUrl> url = parseLink(target);
    // A mailto: target has no host, so it already stops here.
    if (!url || url->host().isEmpty()) {
        return std::nullopt;
    }
    const QString scheme = url->scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return std::nullopt;
    }
    return url;
}
