/*
 * Reads the app's version for display and carries out the page's link actions. load splits the
 * full version text into the two fields and emits changed, and openLicenses passes on whatever
 * version is known by then. Opening a link or a mail goes through the link opener, and failures
 * there end in a snack bar or a clipboard copy.
 */
#include "settings/AboutScreenState.h"

#include "core/FailureLog.h"
#include "core/Logging.h"
#include "core/MakerSite.h"
#include "core/PageHost.h"
#include "core/PageRequests.h"
#include "i18n/I18n.h"
#include "platform/AppVersion.h"
#include "platform/LinkOpener.h"

AppVersionParts AppVersionParts::split(const QString& fullVersion) {
    // Only the first plus splits: "1.2+3+4" gives "1.2" and "3+4". A trailing plus gives a build
    // number that is present but empty.
    const qsizetype plus = fullVersion.indexOf(QLatin1Char('+'));
    if (plus < 0) {
        return {fullVersion, std::nullopt};
    }
    return {fullVersion.left(plus), fullVersion.mid(plus + 1)};
}

AboutScreenState::AboutScreenState(AppVersionSource& versions, LinkOpener& links, PageHost& host,
                                   QObject* parent)
    : QObject(parent)
    , versions_(versions)
    , links_(links)
    , host_(host) {}

QString AboutScreenState::siteDetail() {
    return QString(makerSite::host) + makerSite::appPath;
}

QString AboutScreenState::siteUrl() {
    return makerSite::url(makerSite::appPath);
}

QString AboutScreenState::wishesUrl() {
    return makerSite::url(makerSite::wishesPath);
}

QString AboutScreenState::contactAddress() {
    return QString(makerSite::contactEmail);
}

QCoro::Task<> AboutScreenState::load() {
    const Guard guard = generation_.guard();
    std::optional<QString> full;
    try {
        auto asking = versions_.fullVersion();
        full = co_await std::move(asking);
    } catch (...) {
        logSwallowed(logSettings(), "reading the version", std::current_exception());
    }
    // The guard was taken before the wait and is tested after it, so a late answer changes no
    // field and emits nothing.
    if (!full || !guard) {
        co_return;
    }
    AppVersionParts parts = AppVersionParts::split(*full);
    version_ = std::move(parts.version);
    buildNumber_ = std::move(parts.buildNumber);
    emit changed();
}

void AboutScreenState::openUrl(const QString& url) {
    const std::optional<QUrl> parsed = parseLink(url);
    if (!parsed || !links_.open(*parsed)) {
        host_.showSnackBar(HostText::key(QStringLiteral("i18n.could_not_open_a_browser")));
    }
}

bool AboutScreenState::openMail() {
    QUrl mail;
    mail.setScheme(QStringLiteral("mailto"));
    mail.setPath(contactAddress());
    return mail.isValid() && links_.open(mail);
}

// The clipboard is used only when openMail returns false. A failed copy is logged without a
// message, and the guard keeps the snack bar from appearing once the page has gone.
QCoro::Task<> AboutScreenState::contact() {
    if (openMail()) {
        co_return;
    }
    const Guard guard = generation_.guard();
    bool copied = true;
    try {
        auto copying = host_.copyText(contactAddress());
        co_await std::move(copying);
    } catch (...) {
        copied = false;
        logSwallowed(logSettings(), "copying the contact address", std::current_exception());
    }
    if (copied && guard) {
        host_.showSnackBar(HostText::key(QStringLiteral("i18n.email_address_copied")));
    }
}

QCoro::Task<> AboutScreenState::openLicenses() {
    auto opening = host_.open(LicensesRequest{T(QStringLiteral("Tavrine")), version_});
    co_await std::move(opening);
}

void AboutScreenState::back() {
    host_.closePage(std::any());
}
