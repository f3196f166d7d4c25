// A call that another thread asks to run on the thread that made it. Each request is an event
// made beforehand on the owning thread and only posted by the other thread, so it is made and
// freed on one thread: Qt's event queue, whose locks the thread sanitizer cannot see, carries
// nothing of ours between threads. Data crosses separately, under a std mutex.
//
//   PostedCall answer([state] { deliver(*state); });   // on the owning thread
//   std::unique_ptr<QEvent> request = PostedCall::request();
//   ... another thread: answer.post(std::move(request));
#pragma once

#include <QEvent>
#include <QObject>

#include <functional>
#include <memory>

class PostedCall final : public QObject {
public:
    explicit PostedCall(std::function<void()> call);

    // One request, made on the owning thread.
    static std::unique_ptr<QEvent> request();
    // From any thread: the call runs once on the owning thread's event loop.
    void post(std::unique_ptr<QEvent> request);

protected:
    bool event(QEvent* event) override;

private:
    static QEvent::Type type();

    std::function<void()> call_;
};
