// Where a user gets an API key: the key guide on the maker's site, the key pages of the preset
// services' consoles, the look-ups that find the page for an endpoint, and opening such a page in
// the browser with a copy offer when that fails.
#pragma once

#include "core/Generation.h"
#include "voice/VoiceProviderConfig.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class Clipboard;
class PageHost;

namespace apiKeyHelp {

// The key guide; with a kind ("text", "voice", "search") followed by "#" and the kind.
QString guideUrl(const QString& kind = {});
// The key page of a preset's console, or none for an id that names no preset.
std::optional<QString> consoleUrl(const QString& presetId);
// The start page of MiMo's platform, and the API-key page of the Doubao speech console for the
// default project.
QString miMoConsoleUrl();
QString doubaoSpeechConsoleUrl();

} // namespace apiKeyHelp

// The console page of the first preset (in table order) whose base URL has the endpoint's host.
// None while the regional rule blocks the endpoint, or when the trimmed endpoint is no HTTPS
// address or carries user information.
std::optional<QString> textApiKeyUrlForEndpoint(const QString& endpoint);
// The same checks, then by dialect: DeepSeek's page only on DeepSeek's host, MiMo's and Doubao's
// only on their official hosts, and the general table for OpenAI-compatible services.
std::optional<QString> voiceApiKeyUrlForEndpoint(VoiceProtocol protocol, const QString& endpoint);

// Opens url in the browser through host. When that fails and the page is still current, an alert
// shows the address as selectable text and offers to copy it; the copy goes to clipboard, so it
// still happens once the page (and its host) has gone. A failed copy shows the alert again while
// the page is current.
QCoro::Task<> openLinkOrOfferCopy(PageHost& host, Clipboard& clipboard, Guard page, QString url);
// The same for a key page, except that nothing at all happens for an address the regional rule
// blocks.
QCoro::Task<> openApiKeyHelp(PageHost& host, Clipboard& clipboard, Guard page, QString url);
