#include "platform/LinkOpener.h"

#include <QDesktopServices>

namespace {

class DesktopLinkOpener final : public LinkOpener {
public:
    bool open(const QUrl& url) override { return url.isValid() && QDesktopServices::openUrl(url); }
};

} // namespace

LinkOpener& systemLinkOpener() {
    static DesktopLinkOpener opener;
    return opener;
}
