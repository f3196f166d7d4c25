// A tiny application for the engine tests: echoes calls on "test/echo" and answers every
// fire-and-forget "test/ping" with one "test/pong" to the host. Its view shows its first
// argument; with "--view-later" the view is put in only after the entry point has returned.
#include "embed.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const EmbedMessengerApi* api = nullptr;

void onEcho(EmbedMessengerRef messenger, const char*, const uint8_t* data, size_t size,
            EmbedReplyHandleRef reply, void*) {
    api->send_response(messenger, reply, data, size);
}

void onPing(EmbedMessengerRef messenger, const char*, const uint8_t* data, size_t size,
            EmbedReplyHandleRef reply, void*) {
    api->send_response(messenger, reply, nullptr, 0);
    api->send(messenger, "test/pong", data, size);
}

} // namespace

extern "C" Q_DECL_EXPORT int app_main(const EmbedAppContext* context) {
    api = context->messenger_api;
    api->set_handler(context->messenger, "test/echo", onEcho, nullptr);
    api->set_handler(context->messenger, "test/ping", onPing, nullptr);
    auto* root = static_cast<QWidget*>(context->root_view);
    auto* layout = new QVBoxLayout(root);
    const QString first = QString::fromUtf8(context->argc > 0 ? context->argv[0] : "");
    auto addView = [root, layout, first] {
        auto* label = new QLabel(first, root);
        label->setObjectName(QStringLiteral("first_argument"));
        layout->addWidget(label);
    };
    if (first == QLatin1String("--view-later")) {
        QTimer::singleShot(30, root, addView);
    } else {
        addView();
    }
    return 0;
}
