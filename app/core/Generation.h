// The one check a coroutine or a callback makes after every wait before it touches its owner:
// is the owner still current? A controller keeps a Generation as a member and hands out its
// guards; the guard fails once the owner is gone (its Generation with it) or has advanced the
// generation since (another chat shown, the screen disposed). A QObject that keeps no Generation
// is watched through its own guard.
//
//   const Guard guard = generation_.guard();   // or: const Guard guard(widget);
//   const auto rows = co_await store.rows();
//   if (!guard) {
//       co_return;
//   }
#pragma once

#include <QObject>
#include <QPointer>
#include <QtGlobal>

#include <memory>
#include <optional>

class Guard final {
public:
    // Current while owner exists.
    explicit Guard(const QObject* owner)
        : object_(owner) {}

    bool isCurrent() const {
        if (generation_) {
            const auto state = state_.lock();
            return state && *state == *generation_;
        }
        return !object_.isNull();
    }
    explicit operator bool() const { return isCurrent(); }

private:
    friend class Generation;
    Guard(std::weak_ptr<const quint64> state, quint64 generation)
        : state_(std::move(state))
        , generation_(generation) {}

    QPointer<const QObject> object_;
    std::weak_ptr<const quint64> state_;
    std::optional<quint64> generation_; // none: the guard watches object_
};

class Generation final {
public:
    Generation()
        : state_(std::make_shared<quint64>(0)) {}
    Generation(const Generation&) = delete;
    Generation& operator=(const Generation&) = delete;

    Guard guard() const { return Guard(state_, *state_); }
    // Invalidates every guard handed out so far.
    void advance() { ++*state_; }
    quint64 current() const { return *state_; }

private:
    std::shared_ptr<quint64> state_;
};
