// The open-source licences: the application's name and version on top, one row per registered
// licence text (a tap shows or hides the text below it), then the linked libraries with their
// licences.
#pragma once

#include "core/LicenseRegistry.h"
#include "core/PageRequests.h"
#include "ui/AppRoutes.h"

#include <QList>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <variant>

class IosRow;
class PageHost;
class SettingsPageFrame;
class WrappedText;

class LicensesScreen final : public QWidget {
    Q_OBJECT
public:
    // host makes the page's host, which closes the page on its back button.
    LicensesScreen(LicensesRequest request,
                   const std::function<std::unique_ptr<PageHost>(QWidget*)>& host,
                   QWidget* parent = nullptr);
    ~LicensesScreen() override;

    SettingsPageFrame* frame() const { return frame_; }
    // The registered entries' rows, in the registry's order, and the text shown under each
    // (none while folded).
    QList<IosRow*> entryRows() const { return entryRows_; }
    WrappedText* shownText(int entry) const;
    QList<IosRow*> libraryRows() const { return libraryRows_; }
    // Shows the entry's text, or hides it when shown; an entry without text stays as it is.
    void toggle(int entry);

private:
    std::unique_ptr<PageHost> host_;
    QList<LicenseEntry> entries_;
    SettingsPageFrame* frame_;
    QList<IosRow*> entryRows_;
    QList<WrappedText*> texts_; // none for an entry without text
    QList<IosRow*> libraryRows_;
};

AppPageRoute<std::monostate> licensesRoute(LicensesRequest request,
                                           std::function<std::unique_ptr<PageHost>(QWidget*)> host);
