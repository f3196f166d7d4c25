/*
 * Runs HTTP requests on the Qt event loop through libcurl's multi interface and hands head and
 * body to awaiting coroutines. send() builds a Transfer, which owns the curl handles, and a
 * TransferState, which it shares with the caller's HttpStream and which outlives it. Qt timers and
 * socket notifiers call drive(); curl's callbacks then only record into the transfer, and
 * afterCurl() publishes chunks, settles finished transfers, re-arms timers and resumes waiters, in
 * that order. A request with connection control is first resolved and vetted, then tied to one
 * pinned address before curl sees it. All of this state is unlocked, so it belongs to the
 * event-loop thread.
 */
#include "platform/http/HttpClient.h"

#include "platform/http/AddressPolicy.h"
#include "platform/http/Multipart.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <curl/curl.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <set>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace http {

namespace detail {

namespace {

// A consumer that falls behind by this much pauses the transfer until it catches up.
constexpr qint64 kPauseAtBytes = 4 << 20;
// The gap between the two limits stops the transfer from flapping. With full 128 KiB chunks, 32
// queued chunks are exactly 4 MiB and still run, the 33rd pauses, and reading resumes once 8
// chunks (1 MiB) are left.
constexpr qint64 kResumeAtBytes = 1 << 20;
// Network reads within one turn are joined into chunks of up to this size.
constexpr qsizetype kChunkCapacity = 128 << 10;

// Monotonic, so a change of the wall clock can neither fire nor delay a time-out. Every time stamp
// and deadline in this code is in these nanoseconds.
qint64 nowNs() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// curl_global_init must have run before other curl calls; the once_flag lets engines be created
// repeatedly, or from several threads, with a single initialisation.
void ensureCurlInitialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isRefusedError(long os) {
#ifdef _WIN32
    return os == WSAECONNREFUSED || os == 1225; // ERROR_CONNECTION_REFUSED
#else
    return os == ECONNREFUSED;
#endif
}

bool isResetError(long os) {
#ifdef _WIN32
    return os == WSAECONNRESET || os == WSAECONNABORTED;
#else
    return os == ECONNRESET || os == EPIPE || os == ECONNABORTED;
#endif
}

// The characters HTTP permits in a method or a field name.
bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    // strchr also finds the terminating NUL of its set, so without the second test a NUL byte
    // would count as a token character.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool isToken(const QByteArray& text) {
    if (text.isEmpty()) {
        return false;
    }
    for (const char c : text) {
        if (!isTokenChar(c)) {
            return false;
        }
    }
    return true;
}

// Strips only spaces and tabs, the optional white space around a field value. For " a\t" begin
// stops at 1 and end at 2, which leaves "a"; a text of nothing but blanks gives an empty array.
QByteArray trimmedOws(QByteArrayView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) {
        ++begin;
    }
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) {
        --end;
    }
    return text.sliced(begin, end - begin).toByteArray();
}

void resumeLater(std::vector<std::shared_ptr<TransferState>> states);

} // namespace

// What the producing side (Engine and Transfer) and the consuming side (HttpStream and its
// awaiters) share about one request. It stays valid after the transfer has been released, so
// queued chunks and the final result can still be read. There is room for a single waiter: a
// second await on the same stream would overwrite the first handle.
struct TransferState {
    std::optional<HttpResponseHead> head;
    std::deque<QByteArray> chunks;
    // Sum of the sizes in chunks; it has to change together with the queue, because pausing and
    // resuming are decided on it.
    qint64 queuedBytes = 0;
    bool ended = false;
    bool capExceeded = false;
    std::exception_ptr failure;
    bool closedByClient = false; // failed by close(): its waiter resumes on the next turn only
    bool bodyStarted = false;
    std::coroutine_handle<> waiter;
    bool waitingForChunk = false;
    std::weak_ptr<Engine> engine;
    // Not owned. Set to null before the transfer is destroyed, so a non-null value can be
    // followed.
    struct Transfer* transfer = nullptr;

    bool finished() const { return ended || failure != nullptr; }
    bool headReady() const { return head.has_value() || failure != nullptr; }
    // A failure makes this true even with an empty queue, so the waiter wakes to receive the
    // exception. A normal end counts only once a head exists.
    bool chunkReady() const {
        return !chunks.empty() || failure != nullptr || (head.has_value() && ended);
    }
    // Tells the dispatcher whether resuming now would give the waiter what it awaits. After
    // close() it stays false while the queue is empty, which leaves the wake-up to the queued call
    // that close() posted.
    bool waiterReady() const {
        if (!waiter || (closedByClient && chunks.empty())) {
            return false;
        }
        return waitingForChunk ? chunkReady() : headReady();
    }
    // The first outcome wins: a late curl error after a cancel, a time-out or a normal end is
    // ignored.
    void fail(std::exception_ptr error) {
        if (finished()) {
            return;
        }
        failure = std::move(error);
    }
};

// The notifiers for one socket that curl uses. curl carries the pointer through curl_multi_assign,
// while the engine's watches_ set keeps it for cleaning up.
struct SocketWatch {
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
};

// One request's curl handles, upload position, receive buffers and time stamps. curl holds raw
// pointers to this object and to its error buffer, so it must not move; the engine therefore keeps
// it behind a unique_ptr until the easy handle is out of the multi handle.
struct Transfer {
    std::shared_ptr<TransferState> state;
    CURL* easy = nullptr;
    CURLU* url = nullptr;
    curl_slist* headerList = nullptr;
    curl_slist* resolveList = nullptr;
    curl_slist* connectToList = nullptr;
    CURLSH* share = nullptr;
    bool inMulti = false;

    QByteArray body;
    qsizetype bodyOffset = 0;
    bool hasBody = false;
    HttpTimeouts timeouts;
    // Greatest number of body bytes to deliver; a negative value means no limit.
    qint64 cap = -1;
    qint64 received = 0;
    bool capHit = false;
    bool paused = false;
    // Received bytes collect in a buffer of the pool and are published as one chunk when curl
    // returns; a buffer returns to the pool once its consumer has let go of it, so a long body
    // neither allocates nor faults in fresh memory for every chunk.
    std::array<QByteArray, 16> pool;
    // Index of the pool buffer being filled, or -1 when none is open.
    int filling = -1;

    // Appends received bytes to the open pool buffer, publishing first when they would not fit, so
    // a buffer never has to grow. With a capacity of 131072, 120000 bytes held and 16384 arriving
    // make 136384, so the 120000 go out and the new bytes start another buffer.
    void collect(const char* data, qint64 size) {
        if (filling >= 0 && pool[filling].size() + size > pool[filling].capacity()) {
            publish();
        }
        if (filling < 0) {
            for (int i = 0; i < int(pool.size()); ++i) {
                // A buffer can be used if it was never allocated or if nobody else shares its data
                // any more. isDetached() is false as long as a queued chunk or the consumer still
                // holds a copy, and writing then would force a deep copy.
                if (pool[i].isNull() || (pool[i].isDetached() && pool[i].capacity() >= size)) {
                    if (pool[i].isNull()) {
                        pool[i].reserve(std::max<qsizetype>(size, kChunkCapacity));
                    }
                    pool[i].resize(0);
                    filling = i;
                    break;
                }
            }
        }
        if (filling >= 0) {
            pool[filling].append(data, size);
        } else {
            state->chunks.emplace_back(data, size); // the consumer holds every pooled buffer
            state->queuedBytes += size;
        }
    }

    // Queues the open buffer as one chunk. The queue gets an implicitly shared copy, so no bytes
    // are copied, and the buffer stays marked as in use until that chunk is dropped. A buffer
    // skipped here is simply emptied the next time it is picked.
    void publish() {
        if (filling < 0) {
            return;
        }
        if (!pool[filling].isEmpty() && !state->failure) { // nothing reaches a closed stream
            state->queuedBytes += pool[filling].size();
            state->chunks.push_back(pool[filling]);
        }
        filling = -1;
    }

    // Set when send() accepts the request, so the connect, open and overall limits include the
    // time spent on the name lookup.
    qint64 startedAt = 0;
    qint64 lastUploadAt = 0;
    qint64 bodySentAt = 0;
    qint64 lastDataAt = 0;
    // connected means the TCP connection is up, opened that the connection is ready for the
    // request, TLS included. They end the Connect and the Open phase respectively.
    bool connected = false;
    bool opened = false;
    bool bodySent = false;
    bool headDone = false;
    HttpResponseHead pendingHead;

    QString host;
    int port = 0;
    std::optional<ConnectionControl> control;
    std::optional<QHostAddress> pinned;
    // Set by the callbacks that reject an address, since curl itself reports such a refusal only
    // as a general failure.
    bool blocked = false;

    QTimer* timer = nullptr;
    // The deadline the running timer was started for, in nowNs() time; it may be earlier than the
    // current one.
    qint64 armedFor = 0;

    char errorBuffer[CURL_ERROR_SIZE] = {};

    // The easy handle goes first because it refers to the share, the URL and the lists, and a
    // share cannot be freed while a handle uses it. The timer is only scheduled for deletion,
    // since this destructor can run inside that timer's own timeout signal. The easy handle must
    // already be out of the multi handle.
    ~Transfer() {
        if (timer) {
            timer->stop();
            timer->disconnect();
            timer->deleteLater();
        }
        if (easy) {
            curl_easy_cleanup(easy);
        }
        if (share) {
            curl_share_cleanup(share);
        }
        if (url) {
            curl_url_cleanup(url);
        }
        curl_slist_free_all(headerList);
        curl_slist_free_all(resolveList);
        curl_slist_free_all(connectToList);
    }
};

// Owns the multi handle and all running transfers and connects curl to Qt's timers and socket
// notifiers. Streams refer to it weakly. Two rules shape its methods: curl is not re-entered from
// its own callbacks, and after a coroutine has been resumed no member is touched until the alive
// flag has been checked, because that coroutine may have destroyed the client.
class Engine : public std::enable_shared_from_this<Engine> {
public:
    explicit Engine(HttpClientOptions options)
        : options_(std::move(options)) {
        ensureCurlInitialised();
        multi_ = curl_multi_init();
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::onSocket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::onCurlTimer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
        curlTimer_ = new QTimer();
        curlTimer_->setSingleShot(true);
        curlTimer_->setTimerType(Qt::PreciseTimer);
        // Tells curl that its requested delay has passed. This is also what starts a newly added
        // transfer.
        QObject::connect(curlTimer_, &QTimer::timeout, [this] { drive(CURL_SOCKET_TIMEOUT, 0); });
    }

    ~Engine() {
        *alive_ = false;
        // The states are gathered before teardown() destroys the transfers that lead to them.
        std::vector<std::shared_ptr<TransferState>> waiting = failOpenTransfers();
        for (auto& state : notify_) {
            if (state->waiter) {
                waiting.push_back(state);
            }
        }
        teardown();
        curlTimer_->stop();
        curlTimer_->disconnect();
        curlTimer_->deleteLater();
        // Resuming from a queued call keeps foreign coroutine code from running inside this
        // destructor.
        resumeLater(std::move(waiting));
    }

    const HttpClientOptions& options() const { return options_; }
    bool isClosed() const { return closed_; }
    int activeRequests() const { return int(transfers_.size()); }

    std::shared_ptr<TransferState> send(HttpRequest request);
    void close();
    void cancel(TransferState& state);
    void consumed(TransferState& state);

private:
    // Every unfinished transfer fails as closed by us; returns the states of all of them.
    std::vector<std::shared_ptr<TransferState>> failOpenTransfers();
    // curl takes plain function pointers, so these are static and get the engine or the transfer
    // back through userp.
    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* userp, void* socketp);
    static int onCurlTimer(CURLM* multi, long timeoutMs, void* userp);
    static size_t onWrite(char* data, size_t size, size_t count, void* userp);
    static size_t onHeader(char* data, size_t size, size_t count, void* userp);
    static size_t onRead(char* buffer, size_t size, size_t count, void* userp);
    static int onPrereq(void* userp, char* primaryIp, char* localIp, int primaryPort,
                        int localPort);
    static curl_socket_t onOpenSocket(void* userp, curlsocktype purpose, curl_sockaddr* address);

    static std::exception_ptr closedError(bool bodyStarted, const char* why = "Connection closed") {
        return std::make_exception_ptr(
            HttpException(HttpFailureKind::Closed, QString::fromLatin1(why), bodyStarted));
    }

    // Returns a state that has already failed and has neither engine nor transfer, so bad input
    // surfaces as an exception on the first await instead of from send().
    std::shared_ptr<TransferState> refused(HttpFailureKind kind, const QString& why) {
        auto state = std::make_shared<TransferState>();
        state->failure = std::make_exception_ptr(HttpException(kind, why));
        return state;
    }

    void watchSocket(curl_socket_t socket, int what, SocketWatch* watch);
    void drive(curl_socket_t socket, int events);
    void afterCurl(const std::shared_ptr<bool>& alive);
    void collectDone();
    void finish(Transfer& transfer, CURLcode code);
    void fail(Transfer& transfer, std::exception_ptr error);
    void release(Transfer& transfer);
    void dispatch(const std::shared_ptr<bool>& alive);
    void updateTimer(Transfer& transfer);
    void onPhaseTimer(Transfer* transfer);
    void applyBackpressure(Transfer& transfer);
    void teardown();
    bool addToMulti(Transfer& transfer);
    void resolved(const std::shared_ptr<TransferState>& state, QList<QHostAddress> addresses,
                  std::exception_ptr error);
    HttpException classify(Transfer& transfer, CURLcode code);
    static QCoro::Task<> resolveThenStart(std::weak_ptr<Engine> engine,
                                          std::weak_ptr<TransferState> state, QString host,
                                          std::shared_ptr<HostResolver> resolver, int timeoutMs);

    struct Deadline {
        qint64 at;
        TimeoutPhase phase;
    };
    std::optional<Deadline> earliestDeadline(Transfer& transfer);

    HttpClientOptions options_;
    CURLM* multi_ = nullptr;
    QTimer* curlTimer_ = nullptr;
    // Every SocketWatch not yet deleted, so that teardown() can free those whose removal curl
    // never reported.
    std::set<SocketWatch*> watches_;
    std::list<std::unique_ptr<Transfer>> transfers_;
    std::vector<std::shared_ptr<TransferState>> notify_; // finished, waiter not yet resumed
    bool closed_ = false;
    // Above zero while curl_multi_socket_action is on the stack. Code that a callback reaches
    // checks it before removing handles or tearing down.
    int inCurl_ = 0;
    // Shared flag that the destructor sets to false. Functions that resume coroutines hold their
    // own copy, which can still be read after the engine is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

namespace {

// Posts one queued call that resumes the waiters on a later event-loop turn. The lambda owns the
// states, so they survive even if engine and transfer disappear first.
void resumeLater(std::vector<std::shared_ptr<TransferState>> states) {
    if (states.empty()) {
        return;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [states = std::move(states)] {
            for (const auto& state : states) {
                // Cleared before resuming: while the flag is set, a further await on this stream
                // would suspend instead of throwing the stored failure, and nothing would wake it.
                state->closedByClient = false;
                // The handle is taken out before use, so a waiter that was queued twice is resumed
                // only once.
                if (auto waiter = std::exchange(state->waiter, nullptr)) {
                    waiter.resume();
                }
            }
        },
        Qt::QueuedConnection);
}

} // namespace

// ---- callbacks from libcurl: they only record; consumers run after curl has returned ----

int Engine::onSocket(CURL*, curl_socket_t socket, int what, void* userp, void* socketp) {
    static_cast<Engine*>(userp)->watchSocket(socket, what, static_cast<SocketWatch*>(socketp));
    return 0;
}

// Brings the notifiers for one socket in line with what curl wants to wait for. The watch is
// created on the first call for a socket, handed to curl, and comes back as the watch argument on
// later calls.
void Engine::watchSocket(curl_socket_t socket, int what, SocketWatch* watch) {
    if (what == CURL_POLL_REMOVE) {
        if (watch) {
            // The notifier may be the one whose signal runs right now: retire it, never delete.
            for (QSocketNotifier* notifier : {watch->read, watch->write}) {
                if (notifier) {
                    notifier->setEnabled(false);
                    notifier->disconnect();
                    notifier->deleteLater();
                }
            }
            watches_.erase(watch);
            delete watch;
            // Makes curl forget the pointer just deleted, so it cannot come back in a later
            // callback for the same socket number.
            curl_multi_assign(multi_, socket, nullptr);
        }
        return;
    }
    if (!watch) {
        watch = new SocketWatch;
        watches_.insert(watch);
        curl_multi_assign(multi_, socket, watch);
    }
    // Creates a notifier only when its direction is first wanted and afterwards just switches it.
    // If curl asks for in and out and later only for in, the write notifier is disabled but kept;
    // left enabled, it would fire constantly on a writable socket.
    auto enable = [&](QSocketNotifier*& notifier, QSocketNotifier::Type type, bool on, int event) {
        if (on && !notifier) {
            notifier = new QSocketNotifier(qintptr(socket), type);
            QObject::connect(notifier, &QSocketNotifier::activated,
                             [this, socket, event] { drive(socket, event); });
        }
        if (notifier && notifier->isEnabled() != on) {
            notifier->setEnabled(on);
        }
    };
    enable(watch->read, QSocketNotifier::Read, (what & CURL_POLL_IN) != 0, CURL_CSELECT_IN);
    enable(watch->write, QSocketNotifier::Write, (what & CURL_POLL_OUT) != 0, CURL_CSELECT_OUT);
}

// curl wants a single timer: each call replaces the previous delay, and a negative value cancels
// it.
int Engine::onCurlTimer(CURLM*, long timeoutMs, void* userp) {
    auto* engine = static_cast<Engine*>(userp);
    if (timeoutMs < 0) {
        engine->curlTimer_->stop();
    } else {
        // Never drive curl from inside this callback: a zero delay runs on the next turn.
        engine->curlTimer_->start(int(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
    }
    return 0;
}

// Receives body bytes. A return value other than the length offered makes curl abort the transfer,
// and that is used both for a stream that has already finished and for the size cap.
size_t Engine::onWrite(char* data, size_t size, size_t count, void* userp) {
    auto& transfer = *static_cast<Transfer*>(userp);
    auto& state = *transfer.state;
    const qint64 length = qint64(size * count);
    if (state.finished()) {
        return 0; // failed or closed meanwhile: stop reading
    }
    transfer.lastDataAt = nowNs();
    qint64 take = length;
    // With a cap of 100 and 80 bytes received, a block of 50 yields take = 20 and sets capHit. A
    // body of exactly 100 bytes does not trip it, because the comparison is strict.
    if (transfer.cap >= 0 && transfer.received + length > transfer.cap) {
        take = transfer.cap - transfer.received;
        transfer.capHit = true;
    }
    if (take > 0) {
        transfer.collect(data, take);
        transfer.received += take;
    }
    return transfer.capHit ? 0 : size_t(length);
}

// curl calls this once per header line, status lines and the closing empty line included. Lines
// gather in pendingHead, and only a complete final head moves into the shared state, so a waiter
// never sees half of one.
size_t Engine::onHeader(char* data, size_t size, size_t count, void* userp) {
    auto& transfer = *static_cast<Transfer*>(userp);
    const size_t length = size * count;
    if (transfer.headDone) {
        return length; // trailers
    }
    QByteArrayView line(data, qsizetype(length));
    while (!line.isEmpty() && (line.back() == '\n' || line.back() == '\r')) {
        line.chop(1);
    }
    if (line.startsWith("HTTP/")) {
        // Each status line starts afresh, so fields of an interim answer do not end up in the
        // final head.
        transfer.pendingHead = {};
        const qsizetype firstSpace = line.indexOf(' ');
        // For "HTTP/1.1 404 Not Found" the first space is at 8, the rest is "404 Not Found" with
        // its space at 3, giving status 404 and reason "Not Found". Without a second space the
        // whole rest is the code and the reason stays empty.
        if (firstSpace > 0) {
            QByteArrayView rest = line.sliced(firstSpace + 1);
            const qsizetype secondSpace = rest.indexOf(' ');
            const QByteArrayView code = secondSpace < 0 ? rest : rest.first(secondSpace);
            transfer.pendingHead.status = code.toInt();
            if (secondSpace >= 0) {
                transfer.pendingHead.reason = rest.sliced(secondSpace + 1).toByteArray();
            }
        }
        return length;
    }
    if (line.isEmpty()) {
        // The empty line ends a block. Status 100 is below the limit, so the code keeps waiting
        // for the next status line; a code that is not a number parses as 0 and is not accepted as
        // a head either.
        if (transfer.pendingHead.status >= 200) {
            transfer.headDone = true;
            transfer.lastDataAt = nowNs();
            transfer.state->head = std::move(transfer.pendingHead);
        }
        return length; // an interim 1xx answer is dropped
    }
    auto& headers = transfer.pendingHead.headers;
    // An indented line continues the previous field; its text is joined to that value with one
    // space.
    if ((line.front() == ' ' || line.front() == '\t') && !headers.isEmpty()) {
        headers.back().value += ' ' + trimmedOws(line);
        return length;
    }
    const qsizetype colon = line.indexOf(':');
    // A line without a colon, or with nothing before it, is skipped rather than failing the
    // response.
    if (colon > 0) {
        headers.append({trimmedOws(line.first(colon)), trimmedOws(line.sliced(colon + 1))});
    }
    return length;
}

// Copies the next piece of the body into curl's buffer and moves the offset. Each call renews
// lastUploadAt, so the Send limit measures a stall and not the whole upload. Once the body is used
// up, take is 0, which tells curl the upload is over.
size_t Engine::onRead(char* buffer, size_t size, size_t count, void* userp) {
    auto& transfer = *static_cast<Transfer*>(userp);
    if (transfer.state->finished()) {
        return CURL_READFUNC_ABORT;
    }
    const qint64 now = nowNs();
    transfer.lastUploadAt = now;
    transfer.state->bodyStarted = true;
    const size_t room = size * count;
    const size_t left = size_t(transfer.body.size() - transfer.bodyOffset);
    const size_t take = std::min(room, left);
    std::memcpy(buffer, transfer.body.constData() + transfer.bodyOffset, take);
    transfer.bodyOffset += qsizetype(take);
    // The last piece has been handed over, so the wait for the response head counts from here.
    if (transfer.bodyOffset == transfer.body.size() && !transfer.bodySent) {
        transfer.bodySent = true;
        transfer.bodySentAt = now;
    }
    return take;
}

// curl calls this when the connection is ready, after any TLS handshake and just before it sends
// the request. It compares the peer actually reached with the pinned address and moves the
// transfer from the Open phase to sending.
int Engine::onPrereq(void* userp, char* primaryIp, char*, int, int) {
    auto& transfer = *static_cast<Transfer*>(userp);
    if (transfer.pinned && QHostAddress(QString::fromLatin1(primaryIp)) != *transfer.pinned) {
        transfer.blocked = true;
        return CURL_PREREQFUNC_ABORT;
    }
    const qint64 now = nowNs();
    transfer.connected = true;
    transfer.opened = true;
    // From here the server may see the request, so later failures report it as started.
    transfer.state->bodyStarted = true;
    transfer.lastUploadAt = now;
    // With nothing to upload, onRead may never run, so the body counts as sent now and the Head
    // limit starts.
    if (!transfer.hasBody || transfer.body.isEmpty()) {
        transfer.bodySent = true;
        transfer.bodySentAt = now;
    }
    return CURL_PREREQFUNC_OK;
}

// Creates the socket for a controlled request, but only if the target is the pinned address and
// the policy agrees once more. Returning CURL_SOCKET_BAD makes the connection attempt fail, and
// the blocked flag later turns that failure into a Blocked error.
curl_socket_t Engine::onOpenSocket(void* userp, curlsocktype, curl_sockaddr* address) {
    auto& transfer = *static_cast<Transfer*>(userp);
    if (transfer.control) {
        const QHostAddress target(reinterpret_cast<const sockaddr*>(&address->addr));
        bool allowed = false;
        try {
            // The pin is tested first, so the policy is not asked about an address that differs
            // from it.
            allowed = transfer.pinned && target.isEqual(*transfer.pinned) &&
                      transfer.control->policy->allowConnect(target);
        } catch (...) {
            // An exception must not unwind through curl's C frames, so a policy that throws counts
            // as a refusal.
            allowed = false;
        }
        if (!allowed) {
            transfer.blocked = true;
            return CURL_SOCKET_BAD;
        }
    }
#if defined(SOCK_CLOEXEC)
    // Set at creation, so the descriptor is not inherited by a program the process starts.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
#else
    return ::socket(address->family, address->socktype, address->protocol);
#endif
}

// ---- the event-loop side ----

void Engine::drive(curl_socket_t socket, int events) {
    // After a teardown there is no multi handle left to drive.
    if (!multi_) {
        return;
    }
    auto alive = alive_;
    int running = 0;
    ++inCurl_;
    curl_multi_socket_action(multi_, socket, events, &running);
    --inCurl_;
    afterCurl(alive);
}

// The common end of each drive() call. The order matters: finishing a transfer destroys it
// together with its buffers, so bytes must be published first, and resuming coroutines comes last
// because they may send, cancel or delete the client.
void Engine::afterCurl(const std::shared_ptr<bool>& alive) {
    for (auto& transfer : transfers_) {
        transfer->publish();
    }
    collectDone();
    for (auto& transfer : transfers_) {
        updateTimer(*transfer);
        applyBackpressure(*transfer);
    }
    dispatch(alive);
}

void Engine::collectDone() {
    if (!multi_) {
        return;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        Transfer* transfer = nullptr;
        // The pointer stored with CURLOPT_PRIVATE leads from curl's handle back to our transfer.
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        if (transfer) {
            // The result is copied out of the message here; finish() removes the handle, after
            // which the message is no longer valid.
            finish(*transfer, message->data.result);
        }
    }
}

// Translates curl's result into the stream's outcome and then releases the transfer. A state that
// already finished, for instance by a cancel, keeps that outcome.
void Engine::finish(Transfer& transfer, CURLcode code) {
    auto& state = *transfer.state;
    if (!state.finished()) {
        if (code == CURLE_OK && transfer.headDone) {
            state.ended = true;
        } else if (transfer.capHit && transfer.headDone) {
            // onWrite stopped curl on purpose, so its error code means only that the cap was
            // reached. The stream ends normally with the bytes up to the cap and marks them as cut
            // off.
            state.ended = true;
            state.capExceeded = true;
        } else if (code == CURLE_OK) {
            // curl accepts a connection that ends inside the head; the answer is incomplete.
            state.fail(std::make_exception_ptr(
                HttpException(HttpFailureKind::ClosedEarly,
                              QStringLiteral("The connection closed inside the response head"),
                              state.bodyStarted)));
        } else {
            state.fail(std::make_exception_ptr(classify(transfer, code)));
        }
    }
    release(transfer);
}

// Ends a transfer with the given error. The transfer is destroyed on return; the waiter is only
// noted, so callers follow up with dispatch() where a coroutine may already be waiting.
void Engine::fail(Transfer& transfer, std::exception_ptr error) {
    transfer.state->fail(std::move(error));
    release(transfer);
}

// Removes the transfer from curl (closing its connection unless it finished cleanly) and keeps
// its state for the waiter.
void Engine::release(Transfer& transfer) {
    if (transfer.inMulti && multi_) {
        curl_multi_remove_handle(multi_, transfer.easy);
        transfer.inMulti = false;
    }
    // A copy of the pointer, because erasing the transfer below drops its own reference to the
    // state.
    auto state = transfer.state;
    state->transfer = nullptr;
    if (state->waiter) {
        notify_.push_back(state);
    }
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
        if (it->get() == &transfer) {
            // Destroys the transfer, so the reference passed in is dead from here on, and so are
            // iterators to its list entry.
            transfers_.erase(it);
            break;
        }
    }
}

// Resumes the waiters that can proceed. They are collected first and resumed afterwards, because a
// resumed coroutine may start or cancel requests and thereby change both transfers_ and notify_ in
// the middle of a loop.
void Engine::dispatch(const std::shared_ptr<bool>& alive) {
    std::vector<std::shared_ptr<TransferState>> ready = std::move(notify_);
    notify_.clear();
    for (auto& transfer : transfers_) {
        if (transfer->state->waiterReady()) {
            ready.push_back(transfer->state);
        }
    }
    for (auto& state : ready) {
        // Checked again because a coroutine resumed earlier in this loop may have closed the
        // client or destroyed this stream.
        if (!state->waiterReady()) {
            continue; // a waiter failed by close() resumes on the next turn
        }
        std::exchange(state->waiter, nullptr).resume();
        // The coroutine may have destroyed this engine; from then on only locals may be used.
        if (!*alive) {
            return;
        }
    }
}

// Runs after curl has returned, so one turn can overshoot the limit by whatever it read. Once
// paused, curl stops reading from the socket and the peer is slowed down by TCP flow control.
void Engine::applyBackpressure(Transfer& transfer) {
    if (!transfer.paused && transfer.state->queuedBytes > kPauseAtBytes && transfer.inMulti) {
        transfer.paused = true;
        curl_easy_pause(transfer.easy, CURLPAUSE_RECV);
    }
}

// Called after a chunk has left the queue; lifts the pause when at most kResumeAtBytes remain.
void Engine::consumed(TransferState& state) {
    Transfer* transfer = state.transfer;
    if (!transfer || !transfer->paused || state.queuedBytes > kResumeAtBytes || inCurl_ > 0) {
        return;
    }
    transfer->paused = false;
    // The silence during the pause was the consumer's doing, so the body gap is counted anew from
    // here.
    transfer->lastDataAt = nowNs();
    curl_easy_pause(transfer->easy, CURLPAUSE_CONT); // may hand over held data at once
    // Unpausing can call onWrite directly, outside drive(), so the bytes it collected have to be
    // published here.
    transfer->publish();
}

// Works out which time limit expires first in the transfer's present phase. A limit of zero or
// less is switched off. On a tie the phase considered first wins: with connectMs and openMs both
// 5000, an unconnected transfer reports Connect.
std::optional<Engine::Deadline> Engine::earliestDeadline(Transfer& transfer) {
    const auto& limits = transfer.timeouts;
    if (!transfer.connected && transfer.inMulti) {
        // onPrereq runs only after TLS, so the end of the TCP connect is read from curl. Otherwise
        // a slow handshake would be reported as a Connect time-out.
        curl_off_t connectTime = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_CONNECT_TIME_T, &connectTime);
        transfer.connected = connectTime > 0;
    }
    std::optional<Deadline> best;
    auto consider = [&](bool active, qint64 base, int ms, TimeoutPhase phase) {
        if (!active || ms <= 0) {
            return;
        }
        const qint64 at = base + qint64(ms) * 1'000'000;
        if (!best || at < best->at) {
            best = Deadline{at, phase};
        }
    };
    consider(!transfer.connected, transfer.startedAt, limits.connectMs, TimeoutPhase::Connect);
    consider(!transfer.opened, transfer.startedAt, limits.openMs, TimeoutPhase::Open);
    // headMs serves twice. At 10000 it allows 10 s without upload progress, measured from the last
    // piece handed to curl, and then another 10 s for the head once the body has been handed over.
    consider(transfer.opened && !transfer.bodySent, transfer.lastUploadAt, limits.headMs,
             TimeoutPhase::Send);
    consider(transfer.bodySent && !transfer.headDone, transfer.bodySentAt, limits.headMs,
             TimeoutPhase::Head);
    // Not counted while paused, since then it is the consumer who keeps the data waiting.
    consider(transfer.headDone && !transfer.paused, transfer.lastDataAt, limits.bodyGapMs,
             TimeoutPhase::BodyGap);
    consider(true, transfer.startedAt, limits.overallMs, TimeoutPhase::Overall);
    return best;
}

// Makes sure the transfer's timer fires no later than its earliest deadline, creating the timer on
// first use.
void Engine::updateTimer(Transfer& transfer) {
    const auto deadline = earliestDeadline(transfer);
    if (!deadline) {
        if (transfer.timer) {
            transfer.timer->stop();
        }
        return;
    }
    if (!transfer.timer) {
        transfer.timer = new QTimer();
        transfer.timer->setSingleShot(true);
        transfer.timer->setTimerType(Qt::PreciseTimer);
        Transfer* raw = &transfer;
        QObject::connect(transfer.timer, &QTimer::timeout, [this, raw] { onPhaseTimer(raw); });
    }
    // Incoming data moves the gap deadline later again and again. Leaving the earlier timer alone
    // avoids restarting it on every read, at the price of one early wake-up.
    if (transfer.timer->isActive() && transfer.armedFor <= deadline->at) {
        return; // fires no later than needed; it re-arms itself then
    }
    // Rounded up to whole milliseconds so the timer does not fire ahead of the deadline: 1.2 ms
    // left becomes 2 ms. A deadline already past gives 0, which means the next turn.
    const qint64 waitNs = std::max<qint64>(0, deadline->at - nowNs());
    transfer.armedFor = deadline->at;
    transfer.timer->start(int(std::min<qint64>((waitNs + 999'999) / 1'000'000, INT_MAX)));
}

// Decides from a freshly computed deadline, because the one the timer was armed for may have moved
// since. If nothing is due yet, the timer is armed again.
void Engine::onPhaseTimer(Transfer* transfer) {
    auto alive = alive_;
    const auto deadline = earliestDeadline(*transfer);
    // Half a millisecond of tolerance, so a slightly early timer does not cause one more round for
    // the last fraction.
    if (deadline && deadline->at <= nowNs() + 500'000) {
        const auto phase = deadline->phase;
        fail(*transfer, std::make_exception_ptr(HttpException(
                            HttpFailureKind::Timeout,
                            QStringLiteral("Timed out (%1)").arg(timeoutPhaseName(phase)),
                            transfer->state->bodyStarted, phase)));
        dispatch(alive);
        return;
    }
    transfer->timer->stop();
    updateTimer(*transfer);
}

// Destroys all transfers, the multi handle and the socket watches. It does not fail the states, so
// callers run failOpenTransfers() first, and it must not run while curl is on the stack. Handles
// leave the multi handle before either side is freed.
void Engine::teardown() {
    while (!transfers_.empty()) {
        Transfer& transfer = *transfers_.front();
        if (transfer.inMulti && multi_) {
            curl_multi_remove_handle(multi_, transfer.easy);
            transfer.inMulti = false;
        }
        transfer.state->transfer = nullptr;
        transfers_.pop_front();
    }
    if (multi_) {
        curl_multi_cleanup(multi_);
        multi_ = nullptr;
    }
    // Done after curl_multi_cleanup, which may itself still report sockets as removed through
    // onSocket.
    for (SocketWatch* watch : watches_) {
        for (QSocketNotifier* notifier : {watch->read, watch->write}) {
            if (notifier) {
                notifier->setEnabled(false);
                notifier->disconnect();
                notifier->deleteLater();
            }
        }
        delete watch;
    }
    watches_.clear();
}

// Only marks the states and leaves the transfers in place, so it does not touch curl. Unread
// chunks are dropped, so a consumer sees the closing at once and not after the rest of the queue.
std::vector<std::shared_ptr<TransferState>> Engine::failOpenTransfers() {
    std::vector<std::shared_ptr<TransferState>> states;
    for (auto& transfer : transfers_) {
        auto& state = *transfer->state;
        if (!state.finished()) {
            state.fail(closedError(state.bodyStarted));
            state.closedByClient = true;
            state.chunks.clear();
            state.queuedBytes = 0;
        }
        states.push_back(transfer->state);
    }
    return states;
}

// New requests are refused at once and running ones fail at once, while freeing the connections
// and waking the waiters is put off to a queued call. Further calls do nothing.
void Engine::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    std::vector<std::shared_ptr<TransferState>> states = failOpenTransfers();
    // The connections go on the next turn, never under a caller that is itself inside a
    // callback of this client.
    std::weak_ptr<Engine> weak = weak_from_this();
    // The engine is captured weakly, so the pending call does not keep a deleted client alive,
    // while the states are captured strongly, so their waiters can be resumed even when the engine
    // is gone.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, states = std::move(states)] {
            if (auto engine = weak.lock()) {
                if (engine->inCurl_ == 0) {
                    engine->teardown();
                }
            }
            for (const auto& state : states) {
                // As in resumeLater(), the flag goes first so that a new await throws the failure
                // instead of suspending.
                state->closedByClient = false;
                if (auto waiter = std::exchange(state->waiter, nullptr)) {
                    waiter.resume();
                }
            }
        },
        Qt::QueuedConnection);
}

// Fails the stream as closed, drops unread chunks and releases the transfer. With the stream
// already finished and its transfer gone there is nothing to do, so chunks still queued stay
// readable.
void Engine::cancel(TransferState& state) {
    Transfer* transfer = state.transfer;
    if (state.finished() && !transfer) {
        return;
    }
    std::vector<std::shared_ptr<TransferState>> waiting;
    if (!state.finished()) {
        state.fail(closedError(state.bodyStarted, "Request cancelled"));
        state.chunks.clear();
        state.queuedBytes = 0;
    }
    if (transfer) {
        if (state.waiter) {
            waiting.push_back(transfer->state);
        }
        // Inside a curl callback the handle must not be removed. The transfer then stays, and its
        // next read or write callback stops on the finished state.
        if (inCurl_ == 0) {
            release(*transfer);
        }
    }
    // Another coroutine may wait on this stream: it resumes on the next turn, not inside cancel.
    resumeLater(std::move(waiting));
}

// Maps curl's result code and the socket error to a failure kind. curl's error buffer is preferred
// for the text because it is more specific than the generic string for the code.
HttpException Engine::classify(Transfer& transfer, CURLcode code) {
    long os = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_OS_ERRNO, &os);
    const bool started = transfer.state->bodyStarted;
    const QString detail = transfer.errorBuffer[0]
                               ? QString::fromUtf8(transfer.errorBuffer).trimmed()
                               : QString::fromUtf8(curl_easy_strerror(code));
    auto make = [&](HttpFailureKind kind, const QString& message) {
        return HttpException(kind, message, started, std::nullopt, int(os));
    };
    // Tested before the code, since curl reports a refused socket or an aborted prereq callback as
    // an ordinary error.
    if (transfer.blocked) {
        return make(HttpFailureKind::Blocked,
                    QStringLiteral("The address policy refused the connection"));
    }
    // OpenSSL reports a reset inside its own texts without setting the socket error.
    const bool resetText = detail.contains(QLatin1String("reset by peer"), Qt::CaseInsensitive);
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return make(HttpFailureKind::HostNotFound, detail);
    case CURLE_COULDNT_CONNECT:
        // curl has one code for every failed connect; only the system error tells an active
        // refusal from, say, an unreachable network.
        return make(isRefusedError(os) ? HttpFailureKind::ConnectionRefused
                                       : HttpFailureKind::ConnectFailed,
                    detail);
    case CURLE_OPERATION_TIMEDOUT:
        // This is curl's own time-out and not one of the phase timers, so the phase is inferred
        // from whether the connection had been opened.
        return HttpException(HttpFailureKind::Timeout, detail, started,
                             transfer.opened ? TimeoutPhase::Overall : TimeoutPhase::Connect,
                             int(os));
    case CURLE_SSL_CONNECT_ERROR:
        // A peer that drops the connection during the handshake is a network failure, not a
        // certificate or cipher problem, so it is reported as a reset.
        if (isResetError(os) || resetText) {
            return make(HttpFailureKind::ConnectionReset, detail);
        }
        return make(HttpFailureKind::Tls, detail);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
        return make(HttpFailureKind::Tls, detail);
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        if (isResetError(os) || resetText) {
            return make(HttpFailureKind::ConnectionReset, detail);
        }
        return make(HttpFailureKind::ClosedEarly, detail);
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        return make(HttpFailureKind::ClosedEarly, detail);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_TOO_MANY_REDIRECTS:
        return make(HttpFailureKind::Protocol, detail);
    case CURLE_URL_MALFORMAT:
        return make(HttpFailureKind::InvalidRequest, detail);
    default:
        return make(HttpFailureKind::Other, detail);
    }
}

// ---- starting a request ----

std::shared_ptr<TransferState> Engine::send(HttpRequest request) {
    // Input is checked first and a refusal returns a failed state; nothing is registered with the
    // engine until the handle is fully set up. Plain requests then go to curl directly, controlled
    // ones go through name lookup and policy.
    if (closed_ || !multi_) {
        auto state = std::make_shared<TransferState>();
        state->failure = closedError(false, "The client is closed");
        return state;
    }
    // A line break in a field would start another header line in the request, so such input is
    // refused before anything is built.
    for (const auto& header : request.headers) {
        if (!isValidHeader(header)) {
            return refused(HttpFailureKind::InvalidRequest,
                           QStringLiteral("A header name or value is not allowed"));
        }
    }
    if (!isToken(request.method)) {
        return refused(HttpFailureKind::InvalidRequest, QStringLiteral("Invalid method"));
    }

    // Until transfers_ takes it over, the unique_ptr frees the URL handle on each early return
    // below.
    auto transfer = std::make_unique<Transfer>();
    transfer->url = curl_url();
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    // The URL must name its scheme, as no guessing flag is passed. CURLU_DEFAULT_PORT fills in a
    // port the URL leaves out, so https gives 443; the port is needed later to pin the address.
    const bool parsed =
        curl_url_set(transfer->url, CURLUPART_URL, request.url.constData(), 0) == CURLUE_OK &&
        curl_url_get(transfer->url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(transfer->url, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(transfer->url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
    const QByteArray schemeText = scheme ? QByteArray(scheme).toLower() : QByteArray();
    transfer->host = host ? QString::fromUtf8(host) : QString();
    transfer->port = port ? std::atoi(port) : 0;
    // The parts are allocated by curl. They are freed before the check, so a URL that failed
    // halfway leaks nothing; curl_free accepts null.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    if (!parsed || (schemeText != "http" && schemeText != "https") || transfer->host.isEmpty()) {
        return refused(HttpFailureKind::InvalidRequest, QStringLiteral("Invalid URL"));
    }

    QByteArray contentType;
    // POST, PUT and PATCH take the body path even when empty, so that they announce a length of 0
    // instead of none.
    transfer->hasBody = !request.parts.empty() || !request.body.isEmpty() ||
                        request.method == "POST" || request.method == "PUT" ||
                        request.method == "PATCH";
    // When parts are given, they form the body and request.body is not used.
    if (!request.parts.empty()) {
        auto encoded = encodeMultipart(request.parts);
        if (!encoded) {
            return refused(HttpFailureKind::InvalidRequest,
                           QStringLiteral("A multipart content type is not allowed"));
        }
        contentType = encoded->contentType;
        transfer->body = std::move(encoded->body);
    } else {
        transfer->body = std::move(request.body);
    }
    // The later steps call the policy without testing it for null, so its absence is refused here.
    if (request.connection && !request.connection->policy) {
        return refused(HttpFailureKind::InvalidRequest,
                       QStringLiteral("Connection control needs an address policy"));
    }

    auto state = std::make_shared<TransferState>();
    // A weak link, so a stream that is kept around does not keep the engine alive.
    state->engine = weak_from_this();
    state->transfer = transfer.get();
    transfer->state = state;
    transfer->timeouts = request.timeouts.appliedTo(options_.timeouts);
    transfer->cap = request.maxBodyBytes;
    transfer->control = request.connection;
    transfer->startedAt = nowNs();

    CURL* easy = curl_easy_init();
    transfer->easy = easy;
    Transfer* raw = transfer.get();
    curl_easy_setopt(easy, CURLOPT_PRIVATE, raw);
    curl_easy_setopt(easy, CURLOPT_CURLU, transfer->url);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed: a 3xx answer reaches the caller as it is, and a new target needs
    // a new request, with its own vetting.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty string makes curl ignore proxy settings in the environment as well. Through a
    // proxy, the address connected to would be the proxy's and not the one vetted.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_HTTP09_ALLOWED, 0L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, long(kChunkCapacity)); // fewer, larger reads
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Engine::onWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, raw);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Engine::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, raw);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Engine::onPrereq);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, raw);
#ifdef _WIN32
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
#endif
    if (!options_.caCertificatesPem.isEmpty()) {
        // CURL_BLOB_COPY lets curl keep its own copy, as this struct is gone at the end of the
        // block.
        curl_blob blob{const_cast<char*>(options_.caCertificatesPem.constData()),
                       size_t(options_.caCertificatesPem.size()), CURL_BLOB_COPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }

    const QByteArray& method = request.method;
    if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (transfer->hasBody) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(transfer->body.size()));
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Engine::onRead);
        curl_easy_setopt(easy, CURLOPT_READDATA, raw);
        // CUSTOMREQUEST replaces only the method word; the upload handling chosen by CURLOPT_POST
        // stays.
        if (method != "POST") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.constData());
        }
    } else if (method != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.constData());
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }

    // Headers: the caller's, with the body framing left to the transport; curl's own Expect,
    // Accept and form Content-Type are suppressed.
    bool callerContentType = false;
    bool callerAccept = false;
    for (const auto& header : request.headers) {
        const QByteArray name = header.name.toLower();
        if (name == "content-length" || name == "transfer-encoding" || name == "expect") {
            continue;
        }
        if (name == "content-type") {
            // The multipart type carries the boundary used in the encoded body, so it replaces the
            // caller's.
            if (!contentType.isEmpty()) {
                continue;
            }
            callerContentType = true;
        }
        callerAccept = callerAccept || name == "accept";
        // In curl's list "Name;" sends a field with an empty value, whereas "Name:" with nothing
        // after it removes the field.
        const QByteArray line =
            header.value.isEmpty() ? header.name + ';' : header.name + ": " + header.value;
        transfer->headerList = curl_slist_append(transfer->headerList, line.constData());
    }
    if (!contentType.isEmpty()) {
        const QByteArray line = "Content-Type: " + contentType;
        transfer->headerList = curl_slist_append(transfer->headerList, line.constData());
    } else if (!callerContentType && transfer->hasBody) {
        transfer->headerList = curl_slist_append(transfer->headerList, "Content-Type:");
    }
    if (!callerAccept) {
        transfer->headerList = curl_slist_append(transfer->headerList, "Accept:");
    }
    transfer->headerList = curl_slist_append(transfer->headerList, "Expect:");
    // curl keeps the pointer and does not copy the list, which is why the transfer owns it for as
    // long as the easy handle lives.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headerList);

    // Ownership moves to the engine; from here the transfer is reached through raw.
    transfers_.push_back(std::move(transfer));
    if (raw->control) {
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Engine::onOpenSocket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, raw);
        // A pooled connection was not opened under this policy, so none is reused, and this one is
        // closed afterwards instead of being left for others.
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        auto resolver = raw->control->resolver ? raw->control->resolver : systemResolver();
        QString lookupHost = raw->host;
        // The URL form of an IPv6 host has brackets that an address parser rejects: "[::1]" has 5
        // characters, so mid(1, 3) gives "::1".
        if (lookupHost.startsWith(u'[') && lookupHost.endsWith(u']')) {
            lookupHost = lookupHost.mid(1, lookupHost.size() - 2);
        }
        // Armed before the lookup, so the limits counted from startedAt also cover the time it
        // takes.
        updateTimer(*raw);
        // A literal address needs no suspension, so vetting may be over and the transfer already
        // released when this call returns; raw must not be used after it.
        resolveThenStart(weak_from_this(), state, lookupHost, std::move(resolver),
                         raw->timeouts.resolveMs);
    } else if (!addToMulti(*raw)) {
        fail(*raw, std::make_exception_ptr(
                       HttpException(HttpFailureKind::Other, QStringLiteral("Could not start"))));
    }
    return state;
}

// Hands the prepared handle to curl. Adding it only makes curl request its timer, so the
// connection starts from the event loop and not inside this call.
bool Engine::addToMulti(Transfer& transfer) {
    if (curl_multi_add_handle(multi_, transfer.easy) != CURLM_OK) {
        return false;
    }
    transfer.inMulti = true;
    updateTimer(transfer);
    return true;
}

// Gets the addresses for a controlled request and passes them on. Engine and state are held weakly
// across the suspension, so a slow lookup keeps neither alive, and the parameters are taken by
// value because the coroutine can outlive its caller.
QCoro::Task<> Engine::resolveThenStart(std::weak_ptr<Engine> weakEngine,
                                       std::weak_ptr<TransferState> weakState, QString host,
                                       std::shared_ptr<HostResolver> resolver, int timeoutMs) {
    QList<QHostAddress> addresses;
    std::exception_ptr error;
    QHostAddress literal;
    // An address literal is not looked up, but it goes through the same vetting as a resolved
    // name.
    if (literal.setAddress(host)) {
        addresses.append(literal);
    } else {
        // Kept out of the co_await expression: GCC 12 destroys temporaries there twice.
        const QByteArray ace = QUrl::toAce(host);
        // toAce gives an empty result for a name it cannot encode; such a name is looked up as it
        // stands.
        const QString lookup = ace.isEmpty() ? host : QString::fromLatin1(ace);
        try {
            addresses = co_await resolver->resolve(lookup, timeoutMs);
        } catch (...) {
            error = std::current_exception();
        }
    }
    auto engine = weakEngine.lock();
    auto state = weakState.lock();
    // During the lookup the client may have gone, or the request may have been closed, cancelled
    // or timed out; the answer is then dropped.
    if (!engine || !state || state->finished() || !state->transfer) {
        co_return;
    }
    engine->resolved(state, std::move(addresses), error);
}

// Second half of a controlled start: turns a lookup error into a failure, asks the policy, ties
// the handle to the pinned address and adds it to curl. Each failing path ends in dispatch(),
// because by now a coroutine may be waiting for the head.
void Engine::resolved(const std::shared_ptr<TransferState>& state, QList<QHostAddress> addresses,
                      std::exception_ptr error) {
    auto alive = alive_;
    Transfer& transfer = *state->transfer;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const HttpException& failure) {
            // Rebuilt with started as false, since no request has been sent at this point; kind,
            // phase and system error are carried over.
            fail(transfer,
                 std::make_exception_ptr(HttpException(failure.kind(), failure.message(), false,
                                                       failure.phase(), failure.osError())));
        } catch (const std::exception& failure) {
            fail(transfer, std::make_exception_ptr(HttpException(
                               HttpFailureKind::HostNotFound, QString::fromUtf8(failure.what()))));
        } catch (...) {
            fail(transfer, std::make_exception_ptr(HttpException(HttpFailureKind::HostNotFound,
                                                                 QStringLiteral("Lookup failed"))));
        }
        dispatch(alive);
        return;
    }
    AddressDecision decision;
    try {
        decision = transfer.control->policy->vet(transfer.host, addresses);
    } catch (const std::exception& failure) {
        // A policy that throws refuses the request, with the exception's text as the reason.
        decision = AddressDecision::refuse(QString::fromUtf8(failure.what()));
    }
    if (!decision.pinned) {
        fail(transfer, std::make_exception_ptr(HttpException(HttpFailureKind::Blocked,
                                                             decision.refusal.isEmpty()
                                                                 ? QStringLiteral("Blocked address")
                                                                 : decision.refusal)));
        dispatch(alive);
        return;
    }
    // Must be set before the handle is added, as the socket and prereq callbacks compare against
    // it.
    transfer.pinned = decision.pinned;
    QHostAddress literal;
    QString bare = transfer.host;
    if (bare.startsWith(u'[')) {
        bare = bare.mid(1, bare.size() - 2);
    }
    // Both curl lists separate their fields with colons, so an IPv6 address has to be put in
    // brackets.
    const QByteArray address = (decision.pinned->protocol() == QAbstractSocket::IPv6Protocol
                                    ? u'[' + decision.pinned->toString() + u']'
                                    : decision.pinned->toString())
                                   .toLatin1();
    // A literal host leaves curl nothing to resolve. For a name, the host:port:address entry makes
    // curl use the pinned address instead of a lookup of its own, which could give a different
    // answer.
    if (!literal.setAddress(bare)) {
        // A private DNS cache for this transfer, so the pin never leaks into other requests.
        transfer.share = curl_share_init();
        curl_share_setopt(transfer.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_easy_setopt(transfer.easy, CURLOPT_SHARE, transfer.share);
        const QByteArray entry =
            QUrl::toAce(transfer.host) + ':' + QByteArray::number(transfer.port) + ':' + address;
        transfer.resolveList = curl_slist_append(nullptr, entry.constData());
        curl_easy_setopt(transfer.easy, CURLOPT_RESOLVE, transfer.resolveList);
    }
    if (decision.port) {
        // Empty host and port fields: this transfer's one connection, whatever its URL names.
        const QByteArray entry = "::" + address + ':' + QByteArray::number(*decision.port);
        transfer.connectToList = curl_slist_append(nullptr, entry.constData());
        curl_easy_setopt(transfer.easy, CURLOPT_CONNECT_TO, transfer.connectToList);
    }
    if (!addToMulti(transfer)) {
        fail(transfer, std::make_exception_ptr(HttpException(HttpFailureKind::Other,
                                                             QStringLiteral("Could not start"))));
        dispatch(alive);
    }
}

} // namespace detail

// ---- HttpStream ----

HttpStream::HttpStream(std::shared_ptr<detail::TransferState> state)
    : state_(std::move(state)) {}
// The source is left without a state. It may then be destroyed, assigned to or asked for its
// status, but head() and next() need a stream that still has one.
HttpStream::HttpStream(HttpStream&&) noexcept = default;
// The request held so far is cancelled, with its waiter cleared first so that it is not resumed
// for a stream that has been replaced.
HttpStream& HttpStream::operator=(HttpStream&& other) noexcept {
    if (this != &other) {
        if (state_) {
            state_->waiter = nullptr;
            cancel();
        }
        state_ = std::move(other.state_);
    }
    return *this;
}

HttpStream::~HttpStream() {
    if (state_) {
        // A coroutine waiting here would own this stream; its frame is going away.
        state_->waiter = nullptr;
        cancel();
    }
}

// Can be awaited more than once, since the head stays in the state and a copy is returned.
HttpStream::HeadAwaiter HttpStream::head() {
    return HeadAwaiter(state_);
}
// Yields one chunk per await and an empty optional at the end. Chunks that arrived before a
// failure are still delivered, and the exception follows them.
HttpStream::ChunkAwaiter HttpStream::next() {
    return ChunkAwaiter(state_);
}

// Loops until next() reports the end. An empty chunk would not stop it, because the optional is
// tested and not the bytes. A failure throws and the part read so far is lost; a body cut at the
// cap returns normally, so capExceeded() has to be asked. The stream must stay in place until the
// task is done.
QCoro::Task<QByteArray> HttpStream::readAll() {
    QByteArray all;
    while (auto chunk = co_await next()) {
        all += *chunk;
    }
    co_return all;
}

bool HttpStream::capExceeded() const {
    return state_ && state_->capExceeded;
}
bool HttpStream::bodyStarted() const {
    return state_ && state_->bodyStarted;
}
// Says that the outcome is settled, not that everything was read: chunks may still be queued.
bool HttpStream::isFinished() const {
    return !state_ || state_->finished();
}

void HttpStream::cancel() {
    if (!state_) {
        return;
    }
    if (auto engine = state_->engine.lock()) {
        // The engine is gone, so no transfer is left to stop and only the state needs its failure.
        engine->cancel(*state_);
    } else if (!state_->finished()) {
        state_->fail(std::make_exception_ptr(
            HttpException(HttpFailureKind::Closed, QStringLiteral("Request cancelled"))));
    }
}

HttpStream::HeadAwaiter::HeadAwaiter(std::shared_ptr<detail::TransferState> state)
    : state_(std::move(state)) {}

// After close() an await without a head suspends on purpose although the failure is known; the
// queued call then resumes it, so the exception does not surface inside the caller of close().
bool HttpStream::HeadAwaiter::await_ready() const noexcept {
    return state_->headReady() && !(state_->closedByClient && !state_->head);
}

void HttpStream::HeadAwaiter::await_suspend(std::coroutine_handle<> waiter) {
    // Tells waiterReady() which condition to test: here the head, in ChunkAwaiter a chunk or the
    // end.
    state_->waitingForChunk = false;
    state_->waiter = waiter;
}

// The head is looked at before the failure, so a transfer that broke during the body still returns
// the head it received.
HttpResponseHead HttpStream::HeadAwaiter::await_resume() {
    if (state_->head) {
        return *state_->head;
    }
    std::rethrow_exception(state_->failure);
}

HttpStream::ChunkAwaiter::ChunkAwaiter(std::shared_ptr<detail::TransferState> state)
    : state_(std::move(state)) {}

// Queued chunks are handed out without suspending, whatever the outcome of the transfer.
bool HttpStream::ChunkAwaiter::await_ready() const noexcept {
    if (!state_->chunks.empty()) {
        return true;
    }
    return state_->chunkReady() && !state_->closedByClient;
}

void HttpStream::ChunkAwaiter::await_suspend(std::coroutine_handle<> waiter) {
    state_->waitingForChunk = true;
    state_->waiter = waiter;
}

// Takes the oldest chunk, or reports the failure or the end once the queue is empty.
std::optional<QByteArray> HttpStream::ChunkAwaiter::await_resume() {
    auto& state = *state_;
    if (!state.chunks.empty()) {
        QByteArray chunk = std::move(state.chunks.front());
        state.chunks.pop_front();
        // Updated before consumed(), which compares it with the resume limit and may add new
        // chunks to this same queue.
        state.queuedBytes -= chunk.size();
        if (auto engine = state.engine.lock()) {
            engine->consumed(state);
        }
        return chunk;
    }
    if (state.failure) {
        std::rethrow_exception(state.failure);
    }
    return std::nullopt;
}

// ---- HttpClient ----

HttpClient::HttpClient(HttpClientOptions options)
    : engine_(std::make_shared<detail::Engine>(std::move(options))) {}

// Streams hold the engine only weakly, so dropping the client normally destroys the engine, whose
// destructor fails the requests still open.
HttpClient::~HttpClient() = default;

// A refused request yields a stream too; its exception is thrown when head() or next() is awaited.
HttpStream HttpClient::send(HttpRequest request) {
    return HttpStream(engine_->send(std::move(request)));
}

void HttpClient::close() {
    engine_->close();
}
bool HttpClient::isClosed() const {
    return engine_->isClosed();
}
const HttpClientOptions& HttpClient::options() const {
    return engine_->options();
}
// Counts transfers not yet released, including those still resolving. After close() they remain
// counted until the queued teardown has run.
int HttpClient::activeRequests() const {
    return engine_->activeRequests();
}

// The name must be a token, which also rules out an empty one; the value may be empty. Line breaks
// would end the field early, and a NUL would cut off the C string given to curl.
bool isValidHeader(const HttpHeader& header) {
    if (!detail::isToken(header.name)) {
        return false;
    }
    for (const char c : header.value) {
        if (c == '\r' || c == '\n' || c == '\0') {
            return false;
        }
    }
    return true;
}

} // namespace http
