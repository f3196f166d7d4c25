/*
 * Runs a scripted HTTP/1.1 server, plain or over TLS, on a free loopback port. One thread accepts,
 * and each connection gets its own thread, which records requests and plays the steps of a Reply
 * taken from the queue, else from the route for the path, else a 404. The mutex guards the queue,
 * routes, recorded requests and the connection and thread lists. To stop, the server sets a flag,
 * writes to a pipe that the waiting threads poll, shuts the sockets down and joins the threads.
 */
#include "support/LoopbackServer.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testsupport {

// ---- certificates, made once per process ----

namespace {

// Kept as PEM text, so each server context parses objects of its own. The CA's private key is not
// kept, because nothing is signed after the leaf.
struct TestPki {
    QByteArray caPem;
    QByteArray leafPem;
    QByteArray leafKeyPem;
};

// A null issuer makes the certificate self-signed, with its own name as the issuer. The caller
// owns the result and frees it with X509_free.
X509* makeCertificate(EVP_PKEY* subjectKey, EVP_PKEY* issuerKey, X509* issuer, const char* cn,
                      long serial, bool isCa) {
    X509* cert = X509_new();
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Validity starts an hour in the past, so a small clock difference does not make the
    // certificate not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
    X509_set_pubkey(cert, subjectKey);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The extensions below draw on this context: "hash" is computed from the subject's public key,
    // so the key must be set by now, and "keyid" copies the issuer's subject key identifier, so
    // the CA must be complete before the leaf is made.
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    auto add = [&](int nid, const char* value) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        // The certificate takes a copy of the extension, so this one is still ours to free.
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    };
    if (isCa) {
        add(NID_basic_constraints, "critical,CA:TRUE");
        add(NID_key_usage, "critical,keyCertSign,cRLSign");
        add(NID_subject_key_identifier, "hash");
    } else {
        add(NID_basic_constraints, "critical,CA:FALSE");
        add(NID_key_usage, "critical,digitalSignature,keyEncipherment");
        add(NID_ext_key_usage, "serverAuth");
        // Clients match the host they connect to against this list, so a test that uses another
        // host name over TLS fails verification until the name is added here.
        add(NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost,DNS:api.test");
        add(NID_authority_key_identifier, "keyid");
    }
    // Signing comes last, since the signature covers everything set above.
    X509_sign(cert, issuerKey, EVP_sha256());
    return cert;
}

QByteArray certificatePem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The pointer leads into the BIO's own buffer, so the bytes are copied before the BIO is
    // freed.
    QByteArray pem(data, size);
    BIO_free(bio);
    return pem;
}

QByteArray keyPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // With no cipher given, the key is written unencrypted, and reading it back needs no
    // passphrase.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, size);
    BIO_free(bio);
    return pem;
}

const TestPki& testPki() {
    // A function-local static is initialised once even when several threads arrive together, so
    // all servers in the process share one CA and a client that trusts it can reach each of them.
    static const TestPki pki = [] {
        EVP_PKEY* caKey = EVP_EC_gen("P-256");
        EVP_PKEY* leafKey = EVP_EC_gen("P-256");
        X509* ca = makeCertificate(caKey, caKey, nullptr, "Tavrine Test CA", 1, true);
        X509* leaf = makeCertificate(leafKey, caKey, ca, "127.0.0.1", 2, false);
        TestPki result{certificatePem(ca), certificatePem(leaf), keyPem(leafKey)};
        X509_free(leaf);
        X509_free(ca);
        EVP_PKEY_free(leafKey);
        EVP_PKEY_free(caKey);
        return result;
    }();
    return pki;
}

SSL_CTX* makeServerContext() {
    const TestPki& pki = testPki();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    BIO* certBio = BIO_new_mem_buf(pki.leafPem.constData(), int(pki.leafPem.size()));
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    BIO* keyBio = BIO_new_mem_buf(pki.leafKeyPem.constData(), int(pki.leafKeyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
    // The context holds its own references to the certificate and key, so the local ones are
    // released here.
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(certBio);
    BIO_free(keyBio);
    return ctx;
}

bool equalsIgnoringCase(QByteArrayView a, QByteArrayView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QByteArray reasonFor(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

// ---- requests and replies ----

QByteArray RecordedRequest::path() const {
    // The query is cut off, so "/a?b=1" gives "/a" and a route matches whatever the query is.
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.first(query);
}

// Returns the first match. A missing header and an empty one both give an empty array; hasHeader
// tells them apart.
QByteArray RecordedRequest::header(QByteArrayView name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return {};
}

bool RecordedRequest::hasHeader(QByteArrayView name) const {
    for (const auto& header : headers) {
        if (equalsIgnoringCase(header.first, name)) {
            return true;
        }
    }
    return false;
}

Reply Reply::text(int status, QByteArray body, QByteArray contentType) {
    Reply reply;
    reply.status(status).header("Content-Type", std::move(contentType));
    // The size is read before the body is moved, because the calls in a chain run from left to
    // right.
    reply.contentLength(body.size()).body(std::move(body));
    return reply;
}

Reply Reply::json(int status, QByteArray body) {
    return text(status, std::move(body), "application/json");
}

Reply Reply::redirect(int status, QByteArray location) {
    Reply reply = text(status, "moved");
    reply.header("Location", std::move(location));
    return reply;
}

// No length is declared, so the events go out chunked. The head is sent before the first gap,
// which lets a client see the stream open before any event arrives.
Reply Reply::sse(QList<QByteArray> dataLines, int gapMs) {
    Reply reply;
    reply.header("Content-Type", "text/event-stream").header("Cache-Control", "no-cache");
    reply.sendHead();
    for (const auto& line : dataLines) {
        reply.delay(gapMs).body("data: " + line + "\n\n");
    }
    return reply;
}

Reply& Reply::status(int code, QByteArray text) {
    // An empty text leaves the phrase to reasonFor when the head is written.
    statusCode = code;
    reason = std::move(text);
    return *this;
}

Reply& Reply::header(QByteArray name, QByteArray value) {
    headers.append({std::move(name), std::move(value)});
    return *this;
}

Reply& Reply::contentLength(qint64 length) {
    // Sent as given and never compared with the body, so a test can promise more or fewer bytes
    // than it sends. Declaring a length also turns chunked framing off.
    declaredLength = length;
    return *this;
}

Reply& Reply::delay(int ms) {
    steps.push_back({Step::Delay, {}, 1, ms});
    return *this;
}

Reply& Reply::delayHead(int ms) {
    // Goes in front of the steps already added, so it delays the head even when the body was
    // scripted first.
    steps.insert(steps.begin(), {Step::Delay, {}, 1, ms});
    return *this;
}

Reply& Reply::sendHead() {
    steps.push_back({Step::Head, {}, 1, 0});
    return *this;
}

Reply& Reply::body(QByteArray bytes) {
    steps.push_back({Step::Body, std::move(bytes), 1, 0});
    return *this;
}

Reply& Reply::repeat(QByteArray bytes, qint64 times) {
    // Only one copy of the bytes is stored, so a very large body costs little memory. In a chunked
    // reply each repetition is a chunk of its own.
    steps.push_back({Step::Body, std::move(bytes), times, 0});
    return *this;
}

Reply& Reply::raw(QByteArray bytes) {
    // Raw bytes go out unframed and do not trigger the head. A script that ends after them still
    // gets the regular head, so finish with fin, reset or stall when the raw bytes are meant to be
    // the whole answer.
    steps.push_back({Step::Raw, std::move(bytes), 1, 0});
    return *this;
}

Reply& Reply::stall() {
    steps.push_back({Step::Stall, {}, 1, 0});
    return *this;
}

Reply& Reply::fin() {
    steps.push_back({Step::Fin, {}, 1, 0});
    return *this;
}

Reply& Reply::reset() {
    steps.push_back({Step::Reset, {}, 1, 0});
    return *this;
}

Reply& Reply::onAccept() {
    // Such a reply runs before the TLS handshake, so what it writes on an HTTPS server goes out as
    // plain bytes.
    when = When::OnAccept;
    return *this;
}

Reply& Reply::afterRequestHead() {
    // Chosen once the head is parsed and before any of the body is read; the connection ends after
    // this reply.
    when = When::AfterRequestHead;
    return *this;
}

// ---- one connection ----

struct LoopbackServer::Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    // The read end of the server's pipe. Nobody reads the byte out of it, so it stays readable and
    // wakes every waiting thread, not just one.
    int wakeFd = -1;
    std::atomic<bool>* stopping = nullptr;
    QByteArray pending; // read but not yet parsed
    // Counts the clients that left while a stall waited.
    std::atomic<int>* peersLeft = nullptr;
    bool closed = false;
    std::mutex fdMutex; // the server's stop() shuts the socket down from another thread

    // Only shuts the socket down, which wakes a blocked read or write; closing is left to
    // closeNow. Closing here could let the system reuse the descriptor number while the
    // connection's thread still works with it.
    void shutdownFromOutside() {
        std::lock_guard lock(fdMutex);
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }

    ~Connection() { closeNow(false); }

    // Waits up to ms (negative: forever) for the socket or the server's stop; true if readable.
    bool waitReadable(int ms) {
        // OpenSSL may already hold decrypted bytes from an earlier record. The socket would not
        // report those, and poll could wait for data that has already come.
        if (ssl && SSL_pending(ssl) > 0) {
            return true;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int n = ::poll(fds, 2, ms);
        if (n <= 0 || (fds[1].revents & POLLIN) || stopping->load()) {
            return false;
        }
        // A hangup or an error counts as readable, so the next read reports the end.
        return (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }

    // Reads nothing (so that a client's upload stalls too) until the client closes its side or
    // the server stops.
    void waitForPeerToLeave() {
        while (!stopping->load()) {
            // POLLRDHUP reports the client's closing without reading anything, even while unread
            // upload data still sits in the socket.
            pollfd fds[2] = {{fd, POLLRDHUP, 0}, {wakeFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                return;
            }
            if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
                ++*peersLeft;
                return;
            }
        }
    }

    // Sleeps ms unless the server stops first; false when it stops.
    bool sleep(int ms) {
        // Watches only the pipe, so a client that leaves during a delay is noticed at a later
        // write or read.
        pollfd fds[1] = {{wakeFd, POLLIN, 0}};
        ::poll(fds, 1, ms);
        return !stopping->load();
    }

    qsizetype readSome(char* buffer, int size) {
        if (closed || !waitReadable(-1)) {
            return -1;
        }
        if (ssl) {
            const int n = SSL_read(ssl, buffer, size);
            // Zero means an orderly end, here a TLS close notice, and -1 an error or the server's
            // stop. The callers treat both as the end of input.
            return n > 0 ? n : (SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
        }
        const ssize_t n = ::recv(fd, buffer, size_t(size), 0);
        return n >= 0 ? n : -1;
    }

    bool writeAll(const char* data, qsizetype size) {
        while (size > 0 && !closed) {
            // SSL_write takes an int length, so TLS data goes in pieces of at most 1 MiB. Either
            // call may accept less than offered, hence the loop. MSG_NOSIGNAL keeps a client that
            // hung up from raising SIGPIPE on a plain socket.
            const qsizetype n = ssl ? SSL_write(ssl, data, int(std::min<qsizetype>(size, 1 << 20)))
                                    : ::send(fd, data, size_t(size), MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            data += n;
            size -= n;
        }
        return !closed;
    }
    bool writeAll(const QByteArray& bytes) { return writeAll(bytes.constData(), bytes.size()); }

    // A line-oriented read of the request head; nullopt when the client went away.
    std::optional<QByteArray> readHead() {
        while (true) {
            // The whole buffer is searched again after each read, so a blank line split between
            // two reads is still found.
            const qsizetype end = pending.indexOf("\r\n\r\n");
            if (end >= 0) {
                QByteArray head = pending.first(end);
                // Drops the head and its four closing bytes. What follows, the start of the body
                // or the next request, stays in pending for the later reads.
                pending.remove(0, end + 4);
                return head;
            }
            // Gives up on a head that passes 1 MiB without ending, so the buffer cannot grow
            // without limit.
            if (pending.size() > (1 << 20)) {
                return std::nullopt;
            }
            char buffer[16384];
            const qsizetype n = readSome(buffer, sizeof buffer);
            if (n <= 0) {
                return std::nullopt;
            }
            pending.append(buffer, n);
        }
    }

    bool readExactly(qint64 count, QByteArray& into) {
        while (pending.size() < count) {
            char buffer[65536];
            const qsizetype n = readSome(buffer, sizeof buffer);
            if (n <= 0) {
                return false;
            }
            pending.append(buffer, n);
        }
        // Appends rather than assigns, so the chunks of one body collect in the same array. Bytes
        // beyond count stay in pending.
        into.append(pending.first(count));
        pending.remove(0, count);
        return true;
    }

    bool readLine(QByteArray& line) {
        while (true) {
            const qsizetype end = pending.indexOf("\r\n");
            if (end >= 0) {
                line = pending.first(end);
                pending.remove(0, end + 2);
                return true;
            }
            char buffer[4096];
            const qsizetype n = readSome(buffer, sizeof buffer);
            if (n <= 0) {
                return false;
            }
            pending.append(buffer, n);
        }
    }

    bool readChunkedBody(QByteArray& body) {
        while (true) {
            QByteArray line;
            if (!readLine(line)) {
                return false;
            }
            bool ok = false;
            // The size is hexadecimal and may carry an extension after a semicolon, which is
            // dropped: "1a;x=y" gives 26.
            const qint64 size = line.split(';').front().trimmed().toLongLong(&ok, 16);
            if (!ok) {
                return false;
            }
            if (size == 0) {
                // The chunk of size zero ends the body. Trailer lines after it are read and
                // discarded up to the empty line, so they are not taken for the next request.
                while (readLine(line) && !line.isEmpty()) {
                }
                return true;
            }
            QByteArray crlf;
            // Each chunk's data is followed by a line break that is not part of the body; it has
            // to be consumed before the next size line.
            if (!readExactly(size, body) || !readExactly(2, crlf)) {
                return false;
            }
        }
    }

    void fin() {
        if (closed) {
            return;
        }
        if (ssl) {
            // The TLS close notice must go out while the write side is still open, so it precedes
            // the shutdown below.
            SSL_shutdown(ssl);
        }
        ::shutdown(fd, SHUT_WR);
        // Read what the client still sends, so that unread data does not turn the close into
        // a reset.
        char buffer[65536];
        // The loop ends when the client closes, when two seconds pass without data or when the
        // server stops. Bytes are taken straight from the socket, even under TLS, since they are
        // only thrown away.
        for (int rounds = 0; rounds < 2000 && waitReadable(2000); ++rounds) {
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0) {
                break;
            }
        }
        closeNow(false);
    }

    void reset() { closeNow(true); }

    void closeNow(bool withReset) {
        std::lock_guard lock(fdMutex);
        // May be called repeatedly: after the first close fd is -1 and nothing happens. The
        // destructor relies on this.
        if (fd < 0) {
            return;
        }
        closed = true;
        if (withReset) {
            // Lingering with a timeout of zero makes close drop unsent data and send a reset
            // instead of the normal ending.
            linger option{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
        }
        if (ssl) {
            // SSL_set_fd leaves the descriptor's ownership with the caller, so freeing the TLS
            // object does not close the socket.
            SSL_free(ssl);
            ssl = nullptr;
        }
        ::close(fd);
        fd = -1;
    }
};

// ---- the server ----

LoopbackServer::LoopbackServer(Scheme scheme)
    : scheme_(scheme) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    if (scheme_ == Https) {
        tls_ = makeServerContext();
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, so tests can run side by side; getsockname below
    // reads back the one chosen.
    address.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 64) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because the loop uses the pipe, the TLS context and the listening socket.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
    // The threads must be joined before the TLS context and the pipe go away, since they use both.
    stop();
    if (tls_) {
        SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
    }
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

QByteArray LoopbackServer::url(QByteArrayView path) const {
    return urlWithHost("127.0.0.1", path);
}

QByteArray LoopbackServer::urlWithHost(QByteArrayView host, QByteArrayView path) const {
    return (scheme_ == Https ? QByteArray("https://") : QByteArray("http://")) +
           host.toByteArray() + ':' + QByteArray::number(port_) + path.toByteArray();
}

void LoopbackServer::enqueue(Reply reply) {
    std::lock_guard lock(mutex_);
    // Queued replies are used once, in order, whatever the request's path is.
    queue_.append(std::move(reply));
}

void LoopbackServer::route(QByteArray path, Reply reply) {
    std::lock_guard lock(mutex_);
    routes_.insert(std::move(path), std::move(reply));
}

QList<RecordedRequest> LoopbackServer::requests() const {
    // A list of its own, not one sharing the server's buffer: the server thread appends to
    // that buffer without a detach once the caller's copy has detached, and Qt reads the
    // share count without ordering, so a shared copy races with the next append.
    std::lock_guard lock(mutex_);
    QList<RecordedRequest> copy;
    copy.reserve(requests_.size());
    for (const RecordedRequest& request : requests_) {
        copy.append(request);
    }
    return copy;
}

QByteArray LoopbackServer::caCertificatePem() {
    return testPki().caPem;
}

void LoopbackServer::stop() {
    // Only the first call does the work, so a test may stop the server itself and the destructor's
    // call then returns here.
    if (stopping_.exchange(true)) {
        return;
    }
    const char byte = 1;
    // The flag is set before this byte is written, so a thread woken by the pipe already finds it
    // set.
    [[maybe_unused]] const auto written = ::write(wakeWrite_, &byte, 1);
    ::shutdown(listenFd_, SHUT_RDWR);
    if (acceptThread_.joinable()) {
        // Once the accepting thread is gone no connection can be added, so the lists taken below
        // are complete.
        acceptThread_.join();
    }
    ::close(listenFd_);
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        for (auto& connection : live_) {
            connection->shutdownFromOutside();
        }
        // Moved out so that the joins happen without the mutex: a connection's thread takes it to
        // fetch a reply or record a request, and joining under the lock would deadlock.
        threads = std::move(threads_);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::lock_guard lock(mutex_);
    live_.clear();
}

void LoopbackServer::acceptLoop() {
    // OpenSSL writes a TLS reply with write(), which raises SIGPIPE when the client has hung up
    // (a cancelled read): that would end the test program. Blocked here, on the thread every
    // connection's thread starts from, the write fails with EPIPE instead.
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
    while (!stopping_.load()) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) || stopping_.load()) {
            if (stopping_.load()) {
                return;
            }
            continue;
        }
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Turns off Nagle's algorithm, so small writes leave at once and the scripted gaps between
        // steps are not blurred by merging.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        connection->wakeFd = wakeRead_;
        connection->stopping = &stopping_;
        connection->peersLeft = &peersLeft_;
        ++connections_;
        std::lock_guard lock(mutex_);
        live_.push_back(connection);
        threads_.emplace_back([this, connection] { serve(connection); });
    }
}

bool LoopbackServer::takeReply(const RecordedRequest* request, Reply::When stage, Reply& reply) {
    std::lock_guard lock(mutex_);
    if (stage == Reply::When::OnAccept) {
        // An accept reply is taken only from the front of the queue, so one queued behind an
        // ordinary reply waits for a connection made after that reply was used.
        if (!queue_.isEmpty() && queue_.front().when == Reply::When::OnAccept) {
            reply = queue_.takeFirst();
            return true;
        }
        return false;
    }
    // Replies for the moment of accepting belong to later connections.
    qsizetype index = 0;
    while (index < queue_.size() && queue_[index].when == Reply::When::OnAccept) {
        ++index;
    }
    // At the head stage the first ordinary reply must itself ask for that stage, otherwise nothing
    // is taken. With an accept reply and then an AfterRequest one queued, index is 1: the head
    // stage returns false, the body is read, and the second call takes it.
    if (index < queue_.size() &&
        (stage == Reply::When::AfterRequest || queue_[index].when == stage)) {
        reply = queue_.takeAt(index);
        return true;
    }
    if (stage != Reply::When::AfterRequest) {
        return false;
    }
    // Routes are consulted only after the whole request has been read and stay in place for
    // further requests.
    if (request && routes_.contains(request->path())) {
        reply = routes_.value(request->path());
        return true;
    }
    reply = Reply::text(404, "not found");
    return true;
}

void LoopbackServer::serve(std::shared_ptr<Connection> connection) {
    Connection& c = *connection;
    auto run = [&](const Reply& reply) -> bool { // false: the connection is over
        bool headSent = false;
        bool keepAlive = true;
        const bool chunked = !reply.declaredLength.has_value();
        auto sendHead = [&]() -> bool {
            headSent = true;
            QByteArray head =
                "HTTP/1.1 " + QByteArray::number(reply.statusCode) + ' ' +
                (reply.reason.isEmpty() ? reasonFor(reply.statusCode) : reply.reason) + "\r\n";
            for (const auto& [name, value] : reply.headers) {
                head += name + ": " + value + "\r\n";
                if (equalsIgnoringCase(name, "connection") && equalsIgnoringCase(value, "close")) {
                    keepAlive = false;
                }
            }
            if (chunked) {
                head += "Transfer-Encoding: chunked\r\n";
            } else {
                head += "Content-Length: " + QByteArray::number(*reply.declaredLength) + "\r\n";
            }
            head += "\r\n";
            return c.writeAll(head);
        };
        for (const auto& step : reply.steps) {
            switch (step.kind) {
            case Reply::Step::Delay:
                if (!c.sleep(step.ms)) {
                    return false;
                }
                break;
            case Reply::Step::Head:
                // Sends the head at most once; a body step sends it too if no earlier step did.
                if (!headSent && !sendHead()) {
                    return false;
                }
                break;
            case Reply::Step::Body:
                if (!headSent && !sendHead()) {
                    return false;
                }
                for (qint64 i = 0; i < step.count; ++i) {
                    if (chunked) {
                        // A chunk is its size in hexadecimal, a line break, the data and another
                        // line break, so 26 bytes start with "1a". The bytes must not be empty
                        // here, because size 0 marks the end of the body.
                        if (!c.writeAll(QByteArray::number(step.bytes.size(), 16) + "\r\n" +
                                        step.bytes + "\r\n")) {
                            return false;
                        }
                    } else if (!c.writeAll(step.bytes)) {
                        return false;
                    }
                }
                break;
            case Reply::Step::Raw:
                if (!c.writeAll(step.bytes)) {
                    return false;
                }
                break;
            case Reply::Step::Stall:
                // Counted before the wait begins, so a test can learn that the stall was reached
                // while the client is still connected.
                ++stalls_;
                c.waitForPeerToLeave();
                c.closeNow(false);
                return false;
            case Reply::Step::Fin:
                c.fin();
                return false;
            case Reply::Step::Reset:
                c.reset();
                return false;
            }
        }
        // An accept reply made only of delays leaves the connection open for the handshake and the
        // normal exchange; one that sent a head goes on to finish as a full reply.
        if (reply.when == Reply::When::OnAccept && !headSent) {
            return true; // only a pause before the exchange
        }
        // A script without a body still gets its head.
        if (!headSent && !sendHead()) {
            return false;
        }
        // The empty last chunk tells the client that the body is complete. Scripts that end in
        // fin, reset or stall have returned by now, so their chunked body stays unfinished.
        if (chunked && !c.writeAll(QByteArrayLiteral("0\r\n\r\n"))) {
            return false;
        }
        if (!keepAlive) {
            c.fin();
            return false;
        }
        return true;
    };

    Reply reply;
    if (takeReply(nullptr, Reply::When::OnAccept, reply) && !run(reply)) {
        return;
    }
    if (tls_) {
        c.ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
        SSL_set_fd(c.ssl, c.fd);
        // A client that rejects the certificate ends up here: the connection has been counted, but
        // no request is recorded.
        if (SSL_accept(c.ssl) <= 0) {
            c.closeNow(false);
            return;
        }
    }
    // Serves one request after another on the same connection until a reply ends it, the client
    // leaves or the server stops.
    while (!stopping_.load() && !c.closed) {
        auto head = c.readHead();
        if (!head) {
            c.closeNow(false);
            return;
        }
        RecordedRequest request;
        const QList<QByteArray> lines = head->split('\n');
        const QList<QByteArray> requestLine = lines.front().trimmed().split(' ');
        // value() gives an empty array for a missing part, so a malformed request line is recorded
        // as it came instead of failing.
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
            const qsizetype colon = line.indexOf(':');
            // Skips lines with no colon or with no name before it. Only the first colon splits, so
            // a value such as "localhost:80" stays whole.
            if (colon > 0) {
                request.headers.append({line.first(colon), line.sliced(colon + 1).trimmed()});
            }
        }
        if (takeReply(&request, Reply::When::AfterRequestHead, reply)) {
            {
                std::lock_guard lock(mutex_);
                // Recorded with an empty body, since none has been read at this stage.
                requests_.append(request);
            }
            if (!run(reply)) {
                return;
            }
            c.fin(); // the body was never read: nothing more can follow on this connection
            return;
        }
        bool ok = true;
        // Chunked framing takes precedence over a Content-Length. A request with neither has no
        // body, and reading goes straight on to the reply.
        if (equalsIgnoringCase(request.header("transfer-encoding"), "chunked")) {
            ok = c.readChunkedBody(request.body);
        } else if (request.hasHeader("content-length")) {
            ok = c.readExactly(request.header("content-length").toLongLong(), request.body);
        }
        if (!ok) {
            c.closeNow(false);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            // Recorded before the reply goes out, so a client that has its answer can already find
            // the request in requests().
            requests_.append(request);
        }
        // The result needs no check: at this stage there is a reply in every case, at worst the
        // 404.
        takeReply(&request, Reply::When::AfterRequest, reply);
        if (!run(reply)) {
            return;
        }
    }
}

} // namespace testsupport
