// One HTTP client over libcurl's multi interface, driven by the Qt event loop of the UI thread.
//
//   http::HttpClient client;                 // owns its connections
//   http::HttpRequest request;
//   request.method = "POST";
//   request.url = "https://api.example.com/v1/chat";
//   request.headers = {{"content-type", "application/json"}};
//   request.body = json;
//   request.timeouts.headMs = 90'000;        // per-request overrides of the client's defaults
//   request.maxBodyBytes = 4 << 20;
//   http::HttpStream stream = client.send(std::move(request));
//   const http::HttpResponseHead head = co_await stream.head();
//   while (std::optional<QByteArray> chunk = co_await stream.next()) { ... }
//   if (stream.capExceeded()) { ... }        // reading stopped at the cap
//
// Failures arrive as http::HttpException from head() or next(). client.close() force-closes
// every connection at once; it may be called at any moment, also while a coroutine handles a
// chunk, and the waiting operations fail with HttpFailureKind::Closed on the next turn of the
// event loop. The owner may as well destroy the client at any moment, also from a coroutine that
// one of its streams resumed: its unfinished streams then fail the same way, and a stream that
// outlives its client touches nothing of it.
#pragma once

#include "platform/http/HttpTypes.h"

#include <QByteArray>

#include <QCoroTask>

#include <coroutine>
#include <memory>
#include <optional>

namespace http {

struct HttpClientOptions {
    HttpTimeouts timeouts;
    // When set, server certificates are verified against exactly these PEM certificates
    // instead of the system store (tests trust their loopback server this way).
    QByteArray caCertificatesPem;
};

namespace detail {
struct TransferState;
class Engine;
} // namespace detail

// The response side of one request: the head, then the body as a stream of chunks. Move-only;
// destroying it, or cancel(), stops the request and releases its connection.
class HttpStream {
public:
    class HeadAwaiter;
    class ChunkAwaiter;

    HttpStream(HttpStream&&) noexcept;
    HttpStream& operator=(HttpStream&&) noexcept;
    HttpStream(const HttpStream&) = delete;
    HttpStream& operator=(const HttpStream&) = delete;
    ~HttpStream();

    // co_await head() -> HttpResponseHead (throws HttpException).
    HeadAwaiter head();
    // co_await next() -> the next body chunk (never empty), or nullopt at the end of the body
    // (throws HttpException). Waits for the head first.
    ChunkAwaiter next();
    // The whole body (up to the cap; see capExceeded).
    QCoro::Task<QByteArray> readAll();

    // The body went past maxBodyBytes: reading stopped and the stream ended after the bytes up
    // to the cap.
    bool capExceeded() const;
    // The request had started to go out on an open connection.
    bool bodyStarted() const;
    // The body ended, the request failed or it was cancelled.
    bool isFinished() const;
    // Stops now: the connection is released and no further data arrives. A waiting coroutine
    // fails with HttpFailureKind::Closed on the next turn of the event loop.
    void cancel();

    class HeadAwaiter {
    public:
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiter);
        HttpResponseHead await_resume();

    private:
        friend class HttpStream;
        explicit HeadAwaiter(std::shared_ptr<detail::TransferState> state);
        std::shared_ptr<detail::TransferState> state_;
    };

    class ChunkAwaiter {
    public:
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiter);
        std::optional<QByteArray> await_resume();

    private:
        friend class HttpStream;
        explicit ChunkAwaiter(std::shared_ptr<detail::TransferState> state);
        std::shared_ptr<detail::TransferState> state_;
    };

private:
    friend class HttpClient;
    explicit HttpStream(std::shared_ptr<detail::TransferState> state);
    std::shared_ptr<detail::TransferState> state_;
};

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    // Closes every connection; waiting streams fail with Closed on the next turn.
    ~HttpClient();

    // Starts the request at once. Never throws: a refused request (bad header value, bad URL,
    // closed client) fails through the stream's head() without any connection being made.
    HttpStream send(HttpRequest request);

    // Force-close: every request of this client fails with HttpFailureKind::Closed on the next
    // turn of the event loop, its connection is closed, and every later request fails the same
    // way. Returns at once; safe at any moment and more than once.
    void close();
    bool isClosed() const;

    const HttpClientOptions& options() const;
    // Requests started and not yet finished (for tests).
    int activeRequests() const;

private:
    std::shared_ptr<detail::Engine> engine_;
};

// A header name that is a token and a value without CR, LF or NUL.
bool isValidHeader(const HttpHeader& header);

} // namespace http
