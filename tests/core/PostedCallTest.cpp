#include "core/PostedCall.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Requests posted from other threads each run the call once, on the thread that made it.
TEST(PostedCall, RunsOnTheOwningThreadOncePerRequest) {
    std::vector<QThread*> ranOn;
    PostedCall call([&] { ranOn.push_back(QThread::currentThread()); });
    std::thread poster(
        [&call, first = PostedCall::request(), second = PostedCall::request()]() mutable {
            call.post(std::move(first));
            call.post(std::move(second));
        });
    poster.join();
    EXPECT_TRUE(ranOn.empty());
    QCoreApplication::sendPostedEvents(&call);
    EXPECT_EQ(ranOn, std::vector<QThread*>(2, QThread::currentThread()));
}

} // namespace
