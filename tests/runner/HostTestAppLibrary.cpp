// The application side of the host tests. It records every call that arrives on
// "orvalis/desktop_menu" and hands them over, as one encoded list, when asked on "test/menu_calls"
// (which starts a new record);
// a message on "test/clipboard" is sent on unchanged as a call on "orvalis/clipboard", and the
// host's reply is the answer. Started with "--copy PLAIN HTML" it calls "setHtml" with those two
// strings at once and prints the outcome to standard output.
#include "embed.h"

#include <method_codec.hpp>

#include <QLabel>
#include <QVBoxLayout>

#include <cstdio>
#include <optional>
#include <string>

namespace codec = embed::codec;

namespace {

const EmbedMessengerApi* api = nullptr;
EmbedMessengerRef messenger = nullptr;
codec::Value menuCalls = codec::Value::array();

void answer(EmbedReplyHandleRef reply, const codec::Bytes& bytes) {
    api->send_response(messenger, reply, bytes.data(), bytes.size());
}

void onMenu(EmbedMessengerRef, const char*, const uint8_t* data, size_t size,
            EmbedReplyHandleRef reply, void*) {
    const auto call = codec::decodeCall(data, size);
    menuCalls.push_back(call ? codec::Value::array({call->method, call->arguments})
                             : codec::Value("undecodable"));
    answer(reply, codec::encodeNotImplemented());
}

void onMenuCalls(EmbedMessengerRef, const char*, const uint8_t*, size_t, EmbedReplyHandleRef reply,
                 void*) {
    answer(reply, codec::encodeValue(menuCalls));
    menuCalls = codec::Value::array();
}

void onClipboard(EmbedMessengerRef, const char*, const uint8_t* data, size_t size,
                 EmbedReplyHandleRef reply, void*) {
    api->send_with_reply(
        messenger, "orvalis/clipboard", data, size,
        [](const uint8_t* replyData, size_t replySize, void* handle) {
            api->send_response(messenger, static_cast<EmbedReplyHandleRef>(handle), replyData,
                               replySize);
        },
        reply);
}

const char* describe(const std::optional<codec::MethodReply>& reply) {
    if (!reply) {
        return "undecodable";
    }
    switch (reply->kind) {
    case codec::ReplyKind::success:
        return "success";
    case codec::ReplyKind::error:
        return "error";
    case codec::ReplyKind::notImplemented:
        break;
    }
    return "not implemented";
}

void copyAtStart(const char* plain, const char* html) {
    const codec::Bytes call =
        codec::encodeCall({"setHtml", codec::Value{{"plain", plain}, {"html", html}}});
    api->send_with_reply(
        messenger, "orvalis/clipboard", call.data(), call.size(),
        [](const uint8_t* data, size_t size, void*) {
            std::printf("setHtml: %s\n", describe(codec::decodeReply(data, size)));
            std::fflush(stdout);
        },
        nullptr);
}

} // namespace

extern "C" Q_DECL_EXPORT int app_main(const EmbedAppContext* context) {
    api = context->messenger_api;
    messenger = context->messenger;
    api->set_handler(messenger, "orvalis/desktop_menu", onMenu, nullptr);
    api->set_handler(messenger, "test/menu_calls", onMenuCalls, nullptr);
    api->set_handler(messenger, "test/clipboard", onClipboard, nullptr);
    auto* root = static_cast<QWidget*>(context->root_view);
    auto* layout = new QVBoxLayout(root);
    layout->addWidget(new QLabel(QStringLiteral("host test"), root));
    if (context->argc == 3 && std::string(context->argv[0]) == "--copy") {
        copyAtStart(context->argv[1], context->argv[2]);
    }
    return 0;
}
