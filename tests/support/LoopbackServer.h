// A scriptable HTTP and HTTPS server on 127.0.0.1 (ephemeral port) for client tests. It runs on
// threads of its own, so the client under test keeps the UI thread's event loop to itself.
//
//   testsupport::LoopbackServer server;                      // or LoopbackServer::Https
//   server.enqueue(testsupport::Reply::json(200, R"({"ok":true})"));
//   server.enqueue(testsupport::Reply::sse({"a", "b", "[DONE]"}, 50));
//   server.enqueue(testsupport::Reply().sendHead().body("part").delay(100).reset());
//   ... client.send({.url = server.url("/v1/chat")}) ...
//   server.requests()[0].header("authorization");
//
// Answers are taken in order of arrival; when the queue is empty a route for the request's path
// answers, else 404. A reply marked onAccept() runs as soon as a connection is accepted, before
// the TLS handshake and before anything is read; one marked afterRequestHead() runs after the
// request head was read and before its body is read. Every other reply runs after the whole
// request was read and recorded. After a reply that did not close the connection, the next
// request on the same connection is served (keep-alive).
//
// HTTPS uses a certificate for 127.0.0.1, localhost and api.test, issued by a CA made once per
// test process; a client trusts it with HttpClientOptions::caCertificatesPem =
// LoopbackServer::caCertificatePem().
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace testsupport {

struct RecordedRequest {
    QByteArray method;
    QByteArray target; // path and query as sent
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body; // decoded from Content-Length or chunked framing

    QByteArray path() const;                      // target without the query
    QByteArray header(QByteArrayView name) const; // first value, any letter case; empty if absent
    bool hasHeader(QByteArrayView name) const;
};

// One scripted answer: steps run in order on the connection.
class Reply {
public:
    enum class When { AfterRequest, AfterRequestHead, OnAccept };

    // A complete answer with a Content-Length.
    static Reply text(int status, QByteArray body,
                      QByteArray contentType = "text/plain; charset=utf-8");
    static Reply json(int status, QByteArray body);
    static Reply redirect(int status, QByteArray location);
    // text/event-stream, chunked: one event "data: <line>\n\n" per entry, gapMs apart (also
    // before the first one).
    static Reply sse(QList<QByteArray> dataLines, int gapMs);

    // The status line (default 200) and headers of the head.
    Reply& status(int code, QByteArray reason = {});
    Reply& header(QByteArray name, QByteArray value);
    // Declares the body length; body bytes then go out unframed. Without it a streamed body is
    // sent chunked and its last chunk follows the script's end.
    Reply& contentLength(qint64 length);

    Reply& delay(int ms);
    Reply&
    delayHead(int ms); // a pause before everything else, e.g. Reply::json(...).delayHead(500)
    Reply& sendHead(); // the head now (implied by the first body step)
    Reply& body(QByteArray bytes);                 // one piece of the body
    Reply& repeat(QByteArray bytes, qint64 times); // the same piece many times (large bodies)
    Reply& raw(QByteArray bytes);                  // bytes as they are, no head implied
    // Sends nothing more and reads nothing more (an upload stalls too) until the client leaves.
    Reply& stall();
    Reply& fin();   // closes now with a FIN (on TLS after close_notify)
    Reply& reset(); // closes now with an RST (SO_LINGER 0)

    Reply& onAccept();
    Reply& afterRequestHead();

    struct Step {
        enum Kind { Delay, Head, Body, Raw, Stall, Fin, Reset } kind;
        QByteArray bytes;
        qint64 count = 1;
        int ms = 0;
    };
    int statusCode = 200;
    QByteArray reason;
    QList<QPair<QByteArray, QByteArray>> headers;
    std::optional<qint64> declaredLength;
    std::vector<Step> steps;
    When when = When::AfterRequest;
};

class LoopbackServer {
public:
    enum Scheme { Http, Https };

    explicit LoopbackServer(Scheme scheme = Http);
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer(); // stop()

    quint16 port() const { return port_; }
    Scheme scheme() const { return scheme_; }
    // "http://127.0.0.1:<port><path>" (https for an HTTPS server).
    QByteArray url(QByteArrayView path = "/") const;
    // The same URL with another host name, for clients that resolve it to 127.0.0.1 themselves.
    QByteArray urlWithHost(QByteArrayView host, QByteArrayView path = "/") const;

    void enqueue(Reply reply);
    void route(QByteArray path, Reply reply);

    // What was received so far (complete requests, plus the heads of afterRequestHead ones).
    QList<RecordedRequest> requests() const;
    int connectionCount() const { return connections_.load(); }
    // Connections whose client closed them while a stall() step waited.
    int peersLeftDuringStall() const { return peersLeft_.load(); }
    // stall() steps begun: what their replies wrote before is with the peer's kernel.
    int stallsBegun() const { return stalls_.load(); }

    // Ends every connection and joins the threads; later connections are refused.
    void stop();

    static QByteArray caCertificatePem();

private:
    struct Connection;
    void acceptLoop();
    void serve(std::shared_ptr<Connection> connection);
    bool takeReply(const RecordedRequest* request, Reply::When stage, Reply& reply);

    Scheme scheme_;
    quint16 port_ = 0;
    int listenFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    void* tls_ = nullptr; // SSL_CTX
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> peersLeft_{0};
    std::atomic<int> stalls_{0};
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::vector<std::shared_ptr<Connection>> live_;
    QList<Reply> queue_;
    QMap<QByteArray, Reply> routes_;
    QList<RecordedRequest> requests_;
};

} // namespace testsupport
