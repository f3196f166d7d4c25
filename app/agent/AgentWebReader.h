// Reads one public web page for the agent. The URL comes from the model, which may have read it
// in untrusted content, so the reader talks to public HTTPS servers only: every URL (the first
// and each redirect target) passes publicAgentUri, every connection passes the address policy on
// every address the name resolves to, and the pinned address is checked again when the socket
// opens. Neither a URL nor a DNS answer can lead it to this machine or a private network.
#pragma once

#include "agent/AgentAddressPolicy.h"
#include "core/Generation.h"
#include "core/Json.h"
#include "platform/http/AddressPolicy.h"
#include "platform/http/HttpClient.h"

#include <QHostAddress>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <memory>

namespace agentWeb {

// The URL, parsed once in strict mode, when it is an HTTPS URL on port 443 without user
// information whose host is neither "localhost", nor ends with a dot, nor is a refused address
// literal. Throws FormatException: the parser's message, "Public HTTPS URLs only" or "Private
// address". A host name is not resolved here.
QUrl publicAgentUri(const QString& url);

// False for loopback, private, link-local, shared, multicast, documentation, benchmark and other
// reserved addresses; true for every other IPv4 and global unicast IPv6 address.
bool isPublicAgentAddress(const QHostAddress& address);

struct AgentWebReaderOptions {
    std::shared_ptr<http::HostResolver> resolver; // null: the system resolver
    // Decides on the resolved addresses once the reader's own checks passed. Null: only public
    // addresses, the first one pinned. Only tests pass another (one that lets them reach a
    // loopback server).
    std::shared_ptr<http::AddressPolicy> addresses;
    http::HttpClientOptions client;
    http::HttpTimeouts timeouts{.resolveMs = 10'000,
                                .connectMs = 15'000,
                                .openMs = 20'000,
                                .headMs = 20'000,
                                .bodyGapMs = 15'000,
                                .overallMs = 0};
};

// Serves one read; cancel() may come at any moment and the reader may be destroyed during a read.
class AgentWebReader final {
public:
    explicit AgentWebReader(AgentWebReaderOptions options = {});
    AgentWebReader(const AgentWebReader&) = delete;
    AgentWebReader& operator=(const AgentWebReader&) = delete;
    ~AgentWebReader();

    // {"url": the final URL, "text": at most 10,000 code points of the page's text, "truncated":
    // whether it had more}. Throws FormatException with a fixed English text for a refused
    // address or an unreadable answer; a time-out, connection, TLS or protocol failure stays the
    // transport's http::HttpException.
    QCoro::Task<Json> read(QString url);

    // Ends a request in flight and refuses every later request and connection. Safe at any
    // moment and more than once.
    void cancel();

private:
    http::HttpRequest pageRequest(const QUrl& uri) const;
    [[noreturn]] void fail(const http::HttpException& failure) const;

    http::HttpTimeouts timeouts_;
    std::shared_ptr<http::HostResolver> resolver_;
    std::shared_ptr<AgentAddressPolicy> policy_;
    http::HttpClient client_;
    bool cancelled_ = false;
    Generation generation_;
};

} // namespace agentWeb
