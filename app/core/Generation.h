// Tells a coroutine whether its owner is still current after an await: the owner is alive and
// still at the generation the work started in.
#pragma once

#include <QtGlobal>

#include <memory>

class Generation final {
public:
    class Guard final {
    public:
        bool isCurrent() const {
            const auto state = state_.lock();
            return state && *state == generation_;
        }
        explicit operator bool() const { return isCurrent(); }

    private:
        friend class Generation;
        Guard(std::weak_ptr<const quint64> state, quint64 generation)
            : state_(std::move(state))
            , generation_(generation) {}
        std::weak_ptr<const quint64> state_;
        quint64 generation_;
    };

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
