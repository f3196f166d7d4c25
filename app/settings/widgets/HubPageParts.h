// What the settings hub and the pages under it (general, appearance, about, licences) are built
// from; host makes a page's host for the page once it exists.
#pragma once

#include <functional>
#include <memory>

class AppPreferences;
class AppVersionSource;
class Clipboard;
class LinkOpener;
class PageHost;
class QWidget;

struct HubPageParts {
    AppPreferences& preferences;
    AppVersionSource& versions;
    LinkOpener& links;
    Clipboard& clipboard;
    std::function<std::unique_ptr<PageHost>(QWidget* page)> host;
};
