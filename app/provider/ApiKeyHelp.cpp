/*
 * Maps an endpoint or a preset id to the web page where its key is issued, and opens such a page.
 * Both endpoint look-ups first reduce the address to a bare host through endpointHost, then
 * compare that host with known ones; a fixed table joined to the preset list supplies the pages.
 * The preset list is turned into host and page pairs once and kept for the life of the process.
 * Opening is a coroutine that falls back to an alert and the clipboard, and is separate from the
 * look-ups.
 */
#include "provider/ApiKeyHelp.h"

#include "core/FailureLog.h"
#include "core/Logging.h"
#include "core/MakerSite.h"
#include "core/PageHost.h"
#include "core/ProviderPreset.h"
#include "core/ServicePolicy.h"
#include "core/Text.h"
#include "core/VendorHosts.h"
#include "platform/Clipboard.h"
#include "platform/LinkOpener.h"

#include <QUrl>

#include <array>

namespace {

using L = QLatin1StringView;

// One row ties a preset id to a console page. The host carries no scheme and the path starts with
// a slash, since consoleUrl passes both to httpsUrl. A new preset needs a row here, because
// presetConsoles dereferences the result of consoleUrl for each preset without testing it.
struct ConsoleEntry {
    L presetId;
    L host;
    L path;
};

// One entry per preset; the kind of page each vendor offers for its keys.
constexpr std::array<ConsoleEntry, 19> consoleTable{{
    {L("openai"), vendorHosts::consoles::openAi, L("/api-keys")},
    {L("claude"), vendorHosts::consoles::anthropic, L("/")},
    {L("gemini"), vendorHosts::consoles::gemini, L("/apikey")},
    {L("deepseek"), vendorHosts::consoles::deepSeek, L("/api_keys")},
    {L("glm"), vendorHosts::consoles::zhipu, L("/")},
    {L("qwen"), vendorHosts::consoles::bailian, L("/")},
    {L("doubao"), vendorHosts::consoles::volcengine, L("/ark")},
    {L("baidu"), vendorHosts::consoles::qianfan, L("/qianfan/overview")},
    {L("hunyuan"), vendorHosts::consoles::tencentCloud, L("/tokenhub")},
    {L("moonshot"), vendorHosts::consoles::moonshot, L("/console/api-keys")},
    {L("minimax"), vendorHosts::consoles::miniMax, L("/")},
    {L("siliconflow"), vendorHosts::consoles::siliconFlow, L("/")},
    {L("openrouter"), vendorHosts::consoles::openRouter, L("/settings/keys")},
    {L("grok"), vendorHosts::consoles::xAi, L("/")},
    {L("groq"), vendorHosts::consoles::groq, L("/keys")},
    {L("mistral"), vendorHosts::consoles::mistral, L("/")},
    {L("perplexity"), vendorHosts::consoles::perplexity, L("/account/api")},
    {L("together"), vendorHosts::consoles::together, L("/")},
    {L("fireworks"), vendorHosts::consoles::fireworks, L("/")},
}};

QString urlHost(const QString& url) {
    return QUrl(url).host();
}

// Steps shared by both look-ups: the endpoint's host, or none.
std::optional<QString> endpointHost(const QString& endpoint) {
    if (servicePolicy::current().blocks(endpoint, {}, {})) {
        return std::nullopt;
    }
    const QUrl url(text::trimmed(endpoint), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || !url.userInfo().isEmpty() ||
        url.host().isEmpty()) {
        return std::nullopt;
    }
    // The port and path are dropped here, so neither affects which page is found.
    return url.host();
}

// The presets' hosts with their console pages, in table order; read once, since the look-up
// runs on every keystroke in an address field.
const std::vector<std::pair<QString, QString>>& presetConsoles() {
    static const std::vector<std::pair<QString, QString>> consoles = [] {
        std::vector<std::pair<QString, QString>> list;
        for (const ProviderPreset& preset : providerPresets()) {
            list.emplace_back(urlHost(preset.baseUrl), *apiKeyHelp::consoleUrl(preset.id));
        }
        return list;
    }();
    return consoles;
}

std::optional<QString> consoleForHost(const QString& host) {
    // Hosts must match in full: a subdomain of a preset's host finds nothing. Where presets share
    // a host, the first one wins.
    for (const auto& [presetHost, console] : presetConsoles()) {
        if (presetHost == host) {
            return console;
        }
    }
    return std::nullopt;
}

} // namespace

namespace apiKeyHelp {

QString guideUrl(const QString& kind) {
    const QString guide = makerSite::url(makerSite::apiKeyGuidePath);
    // "voice" gives the guide's address followed by "#voice"; an empty kind leaves no trailing
    // "#".
    return kind.isEmpty() ? guide : guide + QLatin1Char('#') + kind;
}

std::optional<QString> consoleUrl(const QString& presetId) {
    for (const ConsoleEntry& entry : consoleTable) {
        if (entry.presetId == presetId) {
            return vendorHosts::httpsUrl(entry.host, entry.path);
        }
    }
    return std::nullopt;
}

QString miMoConsoleUrl() {
    return vendorHosts::httpsUrl(vendorHosts::consoles::miMo, L("/"));
}

// Uses the same console host as the "doubao" row but another path, so text and speech endpoints
// lead to different key pages.
QString doubaoSpeechConsoleUrl() {
    return vendorHosts::httpsUrl(vendorHosts::consoles::volcengine,
                                 L("/speech/new/setting/apikeys?projectName=default"));
}

} // namespace apiKeyHelp

std::optional<QString> textApiKeyUrlForEndpoint(const QString& endpoint) {
    const std::optional<QString> host = endpointHost(endpoint);
    return host ? consoleForHost(*host) : std::nullopt;
}

std::optional<QString> voiceApiKeyUrlForEndpoint(VoiceProtocol protocol, const QString& endpoint) {
    const std::optional<QString> host = endpointHost(endpoint);
    if (!host) {
        return std::nullopt;
    }
    // Captures host by reference and dereferences it, so it may only be called after the empty
    // check above. The page is built before the call and dropped when the hosts differ.
    const auto onHostOf = [&](const QString& url, QString page) -> std::optional<QString> {
        return urlHost(url) == *host ? std::optional<QString>(std::move(page)) : std::nullopt;
    };
    switch (protocol) {
    case VoiceProtocol::deepseek: {
        // The result is used without a null test, so the "deepseek" preset must exist and have a
        // row in consoleTable.
        const ProviderPreset* deepSeek = presetById(QStringLiteral("deepseek"));
        return onHostOf(deepSeek->baseUrl, *apiKeyHelp::consoleUrl(deepSeek->id));
    }
    case VoiceProtocol::mimo:
        return onHostOf(voiceProtocol::officialBaseUrl(protocol), apiKeyHelp::miMoConsoleUrl());
    case VoiceProtocol::doubao:
        return onHostOf(voiceProtocol::officialBaseUrl(protocol),
                        apiKeyHelp::doubaoSpeechConsoleUrl());
    case VoiceProtocol::openAi:
        return consoleForHost(*host);
    }
    // Reached only if protocol holds a value outside the cases above; each of them returns.
    return std::nullopt;
}

// The block check comes before any attempt to open, so a blocked address brings up neither browser
// nor alert.
QCoro::Task<> openApiKeyHelp(PageHost& host, Clipboard& clipboard, Guard page, QString url) {
    if (servicePolicy::current().blocks(url, {}, {})) {
        co_return;
    }
    auto opening = openLinkOrOfferCopy(host, clipboard, std::move(page), std::move(url));
    co_await std::move(opening);
}

QCoro::Task<> openLinkOrOfferCopy(PageHost& host, Clipboard& clipboard, Guard page, QString url) {
    // An address that parseLink rejects never reaches the host, and goes straight to the alert
    // like a failed opening.
    if (parseLink(url) && host.openLink(url)) {
        co_return;
    }
    // The guard is tested before each alert, including after a failed copy, so host is not used
    // again once the page has gone.
    while (page) {
        HostAlert alert{HostText::key(QStringLiteral("i18n.could_not_open_a_browser")),
                        HostText::plain(url),
                        true,
                        {{HostText::key(QStringLiteral("i18n.copy_url"))},
                         {HostText::key(QStringLiteral("i18n.ok"))}}};
        auto showing = host.showAlert(std::move(alert));
        const std::optional<int> choice = co_await std::move(showing);
        // The host may have gone with its page by now; only the clipboard is used from here.
        if (choice != 0) {
            co_return;
        }
        try {
            auto copying = clipboard.setText(url);
            co_await std::move(copying);
            co_return;
        } catch (const std::exception&) {
            // A failed copy is logged, not passed to the caller, and control returns to the loop's
            // guard test.
            logSwallowed(logSettings(), "copying a key page's address", std::current_exception());
        }
    }
}
