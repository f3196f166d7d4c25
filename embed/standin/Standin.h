// The stand-in engine's own types: the engine with its UI-thread task queue and the two ends
// of its messenger.
#pragma once

#include <embed_windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace standin {

// Runs tasks later on the thread that made it, through a message-only window, as the engine
// delivers its callbacks. Tasks still queued when it goes are dropped with it.
class Postbox final {
public:
    Postbox();
    ~Postbox();
    Postbox(const Postbox&) = delete;
    Postbox& operator=(const Postbox&) = delete;

    void post(std::function<void()> task);

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    HWND window_ = nullptr;
    std::deque<std::function<void()>> tasks_;
};

HINSTANCE moduleInstance();
std::string utf8(const std::wstring& text);
void recordEvent(const std::string& line);

} // namespace standin

struct EmbedReplyHandle {
    std::function<void(std::vector<std::uint8_t>)> answer;
};

struct EmbedMessenger {
    struct Handler {
        EmbedMessageCallback callback = nullptr;
        void* userData = nullptr;
    };

    // Posts the message to the other end's handler; a missing handler answers empty.
    void deliver(const std::string& channel, std::vector<std::uint8_t> message,
                 std::function<void(std::vector<std::uint8_t>)> onReply);

    std::map<std::string, Handler> handlers;
    EmbedMessenger* peer = nullptr;
    standin::Postbox* postbox = nullptr;
};

// The messenger functions the application receives.
extern const EmbedMessengerApi standinMessengerApi;
