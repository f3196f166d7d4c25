/*
 * Drives the embedding library through its C interface against a small test application loaded as
 * a shared library. A project describes what to load, a controller made from it owns the engine
 * and the view, and the messenger comes from the engine. Frames, messages and replies arrive
 * through callbacks with a user data pointer, so the tests run the Qt event loop until these have
 * written into local variables. Those locals have to outlive the waiting.
 */
#include "embed.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Ties the C handle to unique_ptr, so the controller is destroyed even when a failed assertion
// leaves the test early.
struct ControllerDeleter {
    void operator()(EmbedViewControllerRef controller) const {
        EmbedViewControllerDestroy(controller);
    }
};
using Controller = std::unique_ptr<EmbedViewController, ControllerDeleter>;

Controller createController(const char* library, std::vector<const char*> arguments = {}) {
    // The structure begins with its own size and holds plain pointers. The argument array belongs
    // to this function, so it is valid only until the function returns.
    const EmbedProjectProperties properties{
        sizeof(EmbedProjectProperties),     "assets",        "icudtl.dat", library,
        static_cast<int>(arguments.size()), arguments.data()};
    EmbedProjectRef project = EmbedProjectCreate(&properties);
    Controller controller(EmbedViewControllerCreate(400, 300, project));
    // The project is needed only to create the controller and is released at once; the tests go on
    // without it.
    EmbedProjectDestroy(project);
    return controller;
}

struct Collected {
    std::vector<std::string> messages;
};

// The data comes with a length and no terminator, so the string is built from both. Each message
// is answered, here with no bytes.
void collect(EmbedMessengerRef, const char*, const uint8_t* data, size_t size,
             EmbedReplyHandleRef reply, void* userData) {
    static_cast<Collected*>(userData)->messages.emplace_back(reinterpret_cast<const char*>(data),
                                                             size);
    EmbedMessengerSendResponse(nullptr, reply, nullptr, 0);
}

} // namespace

TEST(EmbedEngine, AMissingLibraryGivesAControllerWithoutEngineOrView) {
    Controller controller = createController("/nonexistent/app.so");
    // Even a failed start yields a controller, because the error text is read from it. Engine and
    // view are null in that case, so callers have to test those.
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(EmbedViewControllerGetEngine(controller.get()), nullptr);
    EXPECT_EQ(EmbedViewControllerGetView(controller.get()), nullptr);
    const std::string error = EmbedViewControllerGetError(controller.get());
    EXPECT_NE(error.find("/nonexistent/app.so"), std::string::npos);
}

TEST(EmbedEngine, StartsTheApplicationAndRendersAFrame) {
    Controller controller = createController(TAVRINE_EMBED_TEST_APP, {"--first"});
    EmbedViewRef view = EmbedViewControllerGetView(controller.get());
    ASSERT_NE(view, nullptr);
    auto* widget = static_cast<QWidget*>(EmbedViewGetNativeHandle(view));
    EXPECT_EQ(widget->size(), QSize(400, 300));
    auto* label = widget->findChild<QLabel*>(QStringLiteral("first_argument"));
    ASSERT_NE(label, nullptr);
    // Finding the label proves that the application built its widgets inside the view, and its
    // text that the arguments arrived.
    EXPECT_EQ(label->text(), QStringLiteral("--first"));

    int frames = 0;
    // The C interface takes a plain function pointer, so the lambda captures nothing and gets the
    // counter through the user data.
    EmbedEngineSetNextFrameCallback(
        EmbedViewControllerGetEngine(controller.get()),
        [](void* count) { ++*static_cast<int*>(count); }, &frames);
    EXPECT_TRUE(QTest::qWaitFor([&] { return frames == 1; }, 2000));
    // Keeps the event loop running a little longer, so that a second call would have time to show
    // up.
    QTest::qWait(20);
    EXPECT_EQ(frames, 1); // one-shot
}

TEST(EmbedEngine, TheFirstFrameWaitsForTheApplicationsView) {
    Controller controller = createController(TAVRINE_EMBED_TEST_APP, {"--view-later"});
    auto* widget = static_cast<QWidget*>(
        EmbedViewGetNativeHandle(EmbedViewControllerGetView(controller.get())));
    ASSERT_NE(widget, nullptr);
    // The callback notes whether the label exists at the moment of the frame. Looking only after
    // the wait would also pass if the content had come later than the frame.
    struct Seen {
        QWidget* view;
        int frames = 0;
        bool hadContent = false;
    } seen{widget};
    EmbedEngineSetNextFrameCallback(
        EmbedViewControllerGetEngine(controller.get()),
        [](void* data) {
            auto* state = static_cast<Seen*>(data);
            ++state->frames;
            state->hadContent =
                state->view->findChild<QLabel*>(QStringLiteral("first_argument")) != nullptr;
        },
        &seen);
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen.frames == 1; }, 2000));
    EXPECT_TRUE(seen.hadContent);
}

TEST(EmbedEngine, MessagesReachTheOtherSideOnceAndUnhandledChannelsAreNotImplemented) {
    Controller controller = createController(TAVRINE_EMBED_TEST_APP);
    EmbedMessengerRef messenger =
        EmbedEngineGetMessenger(EmbedViewControllerGetEngine(controller.get()));
    ASSERT_NE(messenger, nullptr);

    Collected pongs;
    // The handler is in place before the ping goes out, so the application's answer on the other
    // channel cannot be missed.
    EmbedMessengerSetHandler(messenger, "test/pong", collect, &pongs);
    const uint8_t ping[] = {'h', 'i'};
    EXPECT_TRUE(EmbedMessengerSend(messenger, "test/ping", ping, sizeof ping));

    // The unhandled channel answers with no bytes, so a separate flag is needed to tell an empty
    // reply from none.
    struct Reply {
        bool arrived = false;
        std::string bytes;
    };
    Reply echo;
    Reply unhandled;
    auto store = [](const uint8_t* data, size_t size, void* userData) {
        auto* reply = static_cast<Reply*>(userData);
        reply->arrived = true;
        reply->bytes.assign(reinterpret_cast<const char*>(data), size);
    };
    const uint8_t payload[] = {1, 2, 3};
    EmbedMessengerSendWithReply(messenger, "test/echo", payload, sizeof payload, store, &echo);
    EmbedMessengerSendWithReply(messenger, "nobody/here", payload, sizeof payload, store,
                                &unhandled);

    EXPECT_TRUE(QTest::qWaitFor([&] { return echo.arrived && unhandled.arrived; }, 2000));
    // The condition above does not cover the pong; this wait gives it time, and lets a duplicate
    // show in the comparison below.
    QTest::qWait(20);
    EXPECT_EQ(echo.bytes, std::string("\x01\x02\x03"));
    EXPECT_TRUE(unhandled.bytes.empty());
    EXPECT_EQ(pongs.messages, std::vector<std::string>({"hi"}));
}
