// Keeps the shared state of a client alive until one of its calls has ended, so that the client
// itself may be destroyed at any moment of the call: the call's frame holds the state, the
// client only cancels it.
//
//   QCoro::Task<int> Client::fetch() { return keepAlive(session_, session_->fetch()); }
#pragma once

#include <QCoroTask>

#include <memory>

template <typename T, typename State>
QCoro::Task<T> keepAlive([[maybe_unused]] std::shared_ptr<State> state, QCoro::Task<T> call) {
    co_return co_await std::move(call);
}

template <typename State>
QCoro::Task<> keepAlive([[maybe_unused]] std::shared_ptr<State> state, QCoro::Task<> call) {
    co_await std::move(call);
}
