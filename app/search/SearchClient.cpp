/*
 * Runs one web search over HTTP and reports its failures as a SearchException. The client is a
 * thin handle on a shared session, which keepAlive holds for a running search, so the client may
 * be destroyed meanwhile. Session::run prepares, sends and reads; Session::search wraps it, closes
 * the HTTP client and maps the errors. Cancelling sets a flag and closes the connection, and run
 * looks at the flag after each wait so that late data doesn't count as a result.
 */
#include "search/SearchClient.h"

#include "core/KeepAlive.h"
#include "i18n/I18n.h"
#include "search/SearchWire.h"

namespace {

SearchException failure(const char* key, bool networkFailure = false, bool retrySafe = false) {
    return SearchException(T(QString::fromLatin1(key)), networkFailure, retrySafe);
}

// Connection refused (Linux and Android 111, Apple 61, Windows 10061 and 1225) and a failed
// name lookup on Apple platforms (8).
bool isRetrySafeOsError(int code) {
    return code == 8 || code == 61 || code == 111 || code == 1225 || code == 10061;
}

} // namespace

class SearchClient::Session final {
public:
    Session(SearchProviderConfig config, QString apiKey, SearchClientOptions options);

    QCoro::Task<SearchResult> search(QString query);
    void cancel();
    bool isCancelled() const { return cancelled_; }

private:
    QCoro::Task<SearchResult> run(QString query);
    void throwIfCancelled() const;

    SearchProviderConfig config_;
    QString apiKey_;
    // A clock passed in the options must outlive the session, which can last longer than the
    // client while a search is still ending.
    Clock& clock_;
    std::unique_ptr<http::HttpClient> http_;
    bool cancelled_ = false;
};

SearchClient::SearchClient(SearchProviderConfig config, QString apiKey, SearchClientOptions options)
    : session_(
          std::make_shared<Session>(std::move(config), std::move(apiKey), std::move(options))) {}

SearchClient::~SearchClient() {
    session_->cancel();
}

QCoro::Task<SearchResult> SearchClient::search(QString query) {
    return keepAlive(session_, session_->search(std::move(query)));
}

void SearchClient::cancel() {
    session_->cancel();
}

bool SearchClient::isCancelled() const {
    return session_->isCancelled();
}

SearchClient::Session::Session(SearchProviderConfig config, QString apiKey,
                               SearchClientOptions options)
    : config_(std::move(config))
    , apiKey_(std::move(apiKey))
    , clock_(options.clock ? *options.clock : systemClock()) {
    // The caller's HTTP options are taken over first; the timeouts set below then replace the ones
    // they brought.
    http::HttpClientOptions httpOptions = std::move(options.http);
    httpOptions.timeouts.connectMs = options.connectTimeoutMs;
    httpOptions.timeouts.overallMs = options.overallTimeoutMs;
    // The overall limit covers the rest: no separate limits for the request, head or gaps.
    httpOptions.timeouts.openMs = 0;
    httpOptions.timeouts.headMs = 0;
    httpOptions.timeouts.bodyGapMs = 0;
    http_ = std::make_unique<http::HttpClient>(std::move(httpOptions));
}

void SearchClient::Session::cancel() {
    // The flag is set before the close, so a search woken by the close already finds it and ends
    // with the stop error.
    cancelled_ = true;
    http_->close();
}

void SearchClient::Session::throwIfCancelled() const {
    if (cancelled_) {
        throw failure("i18n.web_search_stopped");
    }
}

// Picks the message and the two flags. retrySafe needs a sign that nothing reached the service:
// ConnectFailed with code 111 and no body gives true and true, while the same kind with an
// unlisted code gives true and false.
SearchException SearchClient::mapTransportFailure(const http::HttpException& error,
                                                  bool cancelled) {
    using Kind = http::HttpFailureKind;
    switch (error.kind()) {
    case Kind::Timeout: {
        // The phase changes just the wording. Either timeout counts as a network failure, and
        // neither is marked safe to retry.
        const auto phase = error.phase();
        if (phase == http::TimeoutPhase::Connect || phase == http::TimeoutPhase::Resolve) {
            return failure("i18n.could_not_connect", true, false);
        }
        return failure("i18n.web_search_timed_out_try", true, false);
    }
    case Kind::ConnectionRefused:
    case Kind::HostNotFound:
        // Nothing reached the service, whatever code the platform reported.
        return failure("i18n.could_not_connect", true, true);
    case Kind::ConnectFailed:
    case Kind::ConnectionReset:
    case Kind::Blocked:
        return failure("i18n.could_not_connect", true,
                       !error.bodyStarted() && isRetrySafeOsError(error.osError()));
    case Kind::Tls:
        return failure("i18n.the_search_service_https_certificate");
    case Kind::Closed:
        // A closed connection means a stop only if this client was cancelled; otherwise it is
        // treated as a bad response.
        if (cancelled) {
            return failure("i18n.web_search_stopped");
        }
        return failure("i18n.invalid_search_response_check");
    case Kind::ClosedEarly:
    case Kind::Protocol:
    case Kind::InvalidRequest:
    case Kind::Other:
        return failure("i18n.invalid_search_response_check");
    }
    return failure("i18n.invalid_search_response_check");
}

QCoro::Task<SearchResult> SearchClient::Session::search(QString query) {
    // The failure is kept until after the close, so the HTTP client is closed on both paths before
    // anything is thrown.
    std::optional<SearchException> failed;
    SearchResult result;
    try {
        result = co_await run(std::move(query));
    } catch (const SearchException& error) {
        failed = error;
    } catch (const http::HttpException& error) {
        failed = mapTransportFailure(error, cancelled_);
    } catch (...) {
        failed = failure("i18n.invalid_search_response_check");
    }
    http_->close();
    if (failed) {
        throw *failed;
    }
    co_return result;
}

QCoro::Task<SearchResult> SearchClient::Session::run(QString query) {
    // A search cancelled before it starts ends here, before a request is built.
    throwIfCancelled();
    const searchWire::PreparedRequest prepared =
        searchWire::prepare(config_, apiKey_, query, clock_.nowUs());

    http::HttpRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = prepared.endpoint.toEncoded();
    for (const auto& [name, value] : prepared.headers) {
        request.headers.append({name, value});
    }
    request.body = prepared.body;
    request.maxBodyBytes = searchWire::maxResponseBytes;

    http::HttpStream stream = http_->send(std::move(request));
    const http::HttpResponseHead head = co_await stream.head();
    // A cancelled or destroyed client's search ends with its stop error, whatever arrived.
    throwIfCancelled();
    // The status is judged before the body is read: a 429 fails at once, with 429 filled into the
    // message.
    if (head.status < 200 || head.status > 299) {
        throw SearchException(
            F(QStringLiteral("i18n.search_http_failed"), {QString::number(head.status)}));
    }
    const QByteArray body = co_await stream.readAll();
    throwIfCancelled();
    // A body over the cap is refused before it is parsed.
    if (stream.capExceeded()) {
        throw failure("i18n.search_response_too_large_reduce");
    }
    SearchResult result;
    result.sources = searchWire::readResponse(config_, apiKey_, body);
    // The clock is read again here, so the result carries the time the answer was read, not the
    // time the request was prepared.
    result.retrievedAtUs = clock_.nowUs();
    co_return result;
}
