// The About page's controller: the installed version and build number, asked for once per
// opening, and the page's links: the maker's site, the contact address and the licences.
#pragma once

#include "core/Generation.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

class AppVersionSource;
class LinkOpener;
class PageHost;

// A full version text split at its "+": "1.2.2+118" is 1.2.2 with build 118; a text without
// "+" is all version and has no build number.
struct AppVersionParts final {
    QString version;
    std::optional<QString> buildNumber;

    static AppVersionParts split(const QString& fullVersion);
    friend bool operator==(const AppVersionParts&, const AppVersionParts&) = default;
};

class AboutScreenState final : public QObject {
    Q_OBJECT
public:
    // versions, links and host must outlive the controller.
    AboutScreenState(AppVersionSource& versions, LinkOpener& links, PageHost& host,
                     QObject* parent = nullptr);

    // None until known, and for good after the request failed.
    const std::optional<QString>& version() const { return version_; }
    const std::optional<QString>& buildNumber() const { return buildNumber_; }

    // The maker's site without its scheme, its address and the wish wall's.
    static QString siteDetail();
    static QString siteUrl();
    static QString wishesUrl();
    static QString contactAddress();

    // Asks for the version; an answer sets both fields while the page is shown.
    QCoro::Task<> load();
    // Opens url in the browser; when it does not parse or no browser takes it, the snack bar
    // says so.
    void openUrl(const QString& url);
    // A mail to the contact address; when no mail program takes it, the address goes to the
    // clipboard and the snack bar says so.
    QCoro::Task<> contact();
    // The licences under the looked-up product name and the version as known now.
    QCoro::Task<> openLicenses();
    void back();

signals:
    void changed();

private:
    bool openMail();

    AppVersionSource& versions_;
    LinkOpener& links_;
    PageHost& host_;
    std::optional<QString> version_;
    std::optional<QString> buildNumber_;
    Generation generation_;
};
