// Opening an address in the system's browser (or the handler of its scheme).
#pragma once

#include <QUrl>

class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    // Whether a handler took the address.
    virtual bool open(const QUrl& url) = 0;
};

// QDesktopServices::openUrl.
LinkOpener& systemLinkOpener();
