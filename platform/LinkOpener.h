// Opening an address in the system's browser (or the handler of its scheme).
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    // Whether a handler took the address.
    virtual bool open(const QUrl& url) = 0;
};

// An absolute address read strictly: none for a text with blanks or control characters, or
// one that does not parse.
std::optional<QUrl> parseLink(const QString& text);

// QDesktopServices::openUrl.
LinkOpener& systemLinkOpener();
