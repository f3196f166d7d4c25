// The memory that image decoding may take at once, shared by every image job of the process: a
// job reserves its share before it decodes and waits, without holding a thread, while other
// jobs hold the rest. A burst of large images is then decoded a few at a time, never all at once.
#pragma once

#include <QObject>

#include <QCoroTask>

#include <coroutine>
#include <deque>

// A QObject only so that waiters are woken from the event loop, never inside a release.
class DecoderBudget final : public QObject {
public:
    // A share of the budget, given back when it goes.
    class Reservation final {
    public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        ~Reservation();

    private:
        friend class DecoderBudget;
        Reservation(DecoderBudget* budget, qint64 bytes);
        void release();
        DecoderBudget* budget_ = nullptr;
        qint64 bytes_ = 0;
    };

    // 512 MiB, as much as the decoder may allocate for one image: one large photo decoded in
    // full fits, while a burst of decompression bombs waits its turn.
    static constexpr qint64 defaultLimitBytes = qint64(512) << 20;

    explicit DecoderBudget(qint64 limitBytes, QObject* parent = nullptr);

    // The budget of all image jobs of the process (used on the UI thread).
    static DecoderBudget& instance();

    qint64 limit() const { return limit_; }
    qint64 inUse() const { return inUse_; }
    // How many reservations wait for their turn.
    int waiting() const { return int(queue_.size()); }

    // Completes once bytes fit beside what is reserved, in the order the reservations were
    // asked for. More than the whole limit can never fit and fails at once with an
    // AppException.
    QCoro::Task<Reservation> reserve(qint64 bytes);

private:
    struct Waiter {
        quint64 ticket;
        qint64 bytes;
        std::coroutine_handle<> handle; // set once it is suspended
    };
    struct Turn;
    struct Leave;

    void giveBack(qint64 bytes);
    void scheduleWake();
    void wake();

    qint64 limit_;
    qint64 inUse_ = 0;
    quint64 nextTicket_ = 0;
    std::deque<Waiter> queue_;
    bool wakeScheduled_ = false;
};
