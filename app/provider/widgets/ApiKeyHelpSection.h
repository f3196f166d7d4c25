// The API-key links under a service's key field: a section with the service's console page
// (when known) and the key guide, and the single link row that the section and other pages use.
#pragma once

#include <QString>

#include <optional>

class Clipboard;
class IosRow;
class IosSection;
class PageHost;

// What a link row needs to open its page: the page's host, and the clipboard for the copy offer.
struct ApiKeyHelpLinks {
    PageHost& host;
    Clipboard& clipboard;
};

// A row with a link icon, the title (a key or a text), the address without its "https://" as
// subtitle and a chevron; while enabled a tap opens the address, otherwise it takes no taps.
IosRow* apiKeyHelpRow(ApiKeyHelpLinks links, const QString& url, const QString& title,
                      bool enabled);

// The section "get an API key": the console row when consoleUrl is set, then the guide's part
// for kind ("text" or "voice").
IosSection* apiKeyHelpSection(ApiKeyHelpLinks links, const QString& kind,
                              const std::optional<QString>& consoleUrl, bool enabled);
