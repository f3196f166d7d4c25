/*
 * Counts the bytes granted to running jobs and queues, in order of arrival, the requests that do
 * not fit. reserve() either takes its share at once or suspends until wake() has counted its bytes
 * and resumes it. A Reservation that is destroyed or overwritten returns its bytes, which
 * schedules the next wake() through the event loop. The counters and the queue have no lock, so
 * all calls belong on the thread of that loop.
 */
#include "core/DecoderBudget.h"

#include "core/Errors.h"

#include <algorithm>
#include <utility>

DecoderBudget::Reservation::Reservation(DecoderBudget* budget, qint64 bytes)
    : budget_(budget)
    , bytes_(bytes) {}

DecoderBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr))
    , bytes_(std::exchange(other.bytes_, 0)) {}

DecoderBudget::Reservation& DecoderBudget::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

DecoderBudget::Reservation::~Reservation() {
    release();
}

void DecoderBudget::Reservation::release() {
    if (budget_ != nullptr) {
        // Both fields are cleared before the call, so a second release() or a moved-from object
        // gives nothing back.
        std::exchange(budget_, nullptr)->giveBack(std::exchange(bytes_, 0));
    }
}

// Suspends a queued reservation until wake() hands it its share.
struct DecoderBudget::Turn {
    DecoderBudget& budget;
    quint64 ticket;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
        for (Waiter& waiter : budget.queue_) {
            if (waiter.ticket == ticket) {
                waiter.handle = handle;
            }
        }
    }
    void await_resume() const noexcept {}
};

// Takes a reservation out of the queue however its task ends, also when its frame is destroyed
// while it waits, so that it never holds up the ones behind it.
struct DecoderBudget::Leave {
    DecoderBudget& budget;
    quint64 ticket;
    ~Leave() {
        auto& queue = budget.queue_;
        const auto gone = std::remove_if(queue.begin(), queue.end(),
                                         [this](const Waiter& w) { return w.ticket == ticket; });
        if (gone != queue.end()) {
            queue.erase(gone, queue.end());
            // Dropping a large waiter at the front may let the next one fit. After a normal wake()
            // the entry is already gone and nothing happens here.
            budget.scheduleWake();
        }
    }
};

DecoderBudget::DecoderBudget(qint64 limitBytes, QObject* parent)
    : QObject(parent)
    , limit_(limitBytes) {}

DecoderBudget& DecoderBudget::instance() {
    static DecoderBudget budget(defaultLimitBytes);
    return budget;
}

QCoro::Task<DecoderBudget::Reservation> DecoderBudget::reserve(qint64 bytes) {
    if (bytes > limit_) {
        throw AppException(QStringLiteral("the image needs more decoder memory than allowed"));
    }
    // A request that would fit still queues behind earlier ones, or small jobs could starve a
    // large one: with a limit of 100, 60 in use and 50 waiting, a request for 30 waits.
    if (queue_.empty() && inUse_ + bytes <= limit_) {
        inUse_ += bytes;
        co_return Reservation(this, bytes);
    }
    const quint64 ticket = nextTicket_++;
    queue_.push_back({ticket, bytes, {}});
    const Leave leave{*this, ticket};
    co_await Turn{*this, ticket};
    co_return Reservation(this, bytes); // wake() has counted it already
}

void DecoderBudget::giveBack(qint64 bytes) {
    inUse_ -= bytes;
    scheduleWake();
}

void DecoderBudget::scheduleWake() {
    if (!wakeScheduled_) {
        wakeScheduled_ = true;
        QMetaObject::invokeMethod(
            this, [this] { wake(); }, Qt::QueuedConnection);
    }
}

void DecoderBudget::wake() {
    wakeScheduled_ = false;
    while (!queue_.empty() && queue_.front().handle && inUse_ + queue_.front().bytes <= limit_) {
        // Copied and popped before resuming, since the resumed coroutine may run on and change the
        // queue.
        const Waiter next = queue_.front();
        queue_.pop_front();
        inUse_ += next.bytes;
        next.handle.resume();
    }
}
