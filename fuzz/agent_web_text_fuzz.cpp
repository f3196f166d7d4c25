// Web pages and the URLs the agent reads come from outside. Any bytes reduce to text without a
// crash or a hang, and the text holds nothing the reduction removes: no tab, no carriage return,
// no two blanks or three line feeds in a row, no white space at either end. Any text given as a
// URL is refused with a message, or it is an HTTPS URL on port 443 without user information
// whose host, as the transport's own URL parser reads the encoded form, is no refused address
// literal, and whose encoded form passes the guard again.
#include "agent/AgentWebReader.h"
#include "agent/AgentWebText.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "platform/http/AddressPolicy.h"
#include "support/FuzzCheck.h"

#include <curl/curl.h>

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace {

void checkText(const QString& text) {
    check(text::trimmed(text) == text);
    check(!text.contains(u'\t') && !text.contains(u'\r'));
    check(!text.contains(QLatin1String("  ")) && !text.contains(QLatin1String("\n\n\n")));
}

// One part of a URL as libcurl reads it; absent when the URL has none.
std::optional<std::string> curlPart(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) {
        return std::nullopt;
    }
    std::string text(value);
    curl_free(value);
    return text;
}

// Whether the transport would connect to a refused address without a name lookup: inet_aton
// takes the numeric IPv4 forms getaddrinfo accepts as well.
bool isRefusedLiteral(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    in_addr v4{};
    if (inet_aton(host.c_str(), &v4) != 0) {
        return !http::isPublicAddress(QByteArrayView(reinterpret_cast<const char*>(&v4.s_addr), 4));
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        return !http::isPublicAddress(QByteArrayView(reinterpret_cast<const char*>(&v6), 16));
    }
    return false;
}

void checkUrl(const QString& text) {
    QUrl uri;
    try {
        uri = agentWeb::publicAgentUri(text);
    } catch (const FormatException& refusal) {
        check(!refusal.message().isEmpty());
        return;
    }
    const QByteArray encoded = uri.toEncoded(QUrl::FullyEncoded);
    CURLU* url = curl_url();
    check(curl_url_set(url, CURLUPART_URL, encoded.constData(), 0) == CURLUE_OK);
    check(curlPart(url, CURLUPART_SCHEME) == "https");
    const std::optional<std::string> port = curlPart(url, CURLUPART_PORT);
    check(!port || *port == "443");
    check(!curlPart(url, CURLUPART_USER) && !curlPart(url, CURLUPART_PASSWORD));
    const std::optional<std::string> host = curlPart(url, CURLUPART_HOST);
    check(host && !host->empty() && !isRefusedLiteral(*host));
    curl_url_cleanup(url);
    try {
        agentWeb::publicAgentUri(QString::fromLatin1(encoded));
    } catch (const FormatException&) {
        check(false);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    checkText(agentWeb::extractAgentWebText(text));
    checkUrl(text);
    return 0;
}
