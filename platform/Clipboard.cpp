#include "platform/Clipboard.h"

#include "core/Errors.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

class QtClipboard final : public Clipboard {
public:
    QCoro::Task<> setText(QString text) override {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard == nullptr) {
            throw StateError(QStringLiteral("no clipboard"));
        }
        clipboard->setText(text);
        // A platform without a clipboard, or one that refused ownership, keeps what it had.
        if (clipboard->text() != text) {
            throw StateError(QStringLiteral("the clipboard did not take the text"));
        }
        co_return;
    }
};

} // namespace

Clipboard& systemClipboard() {
    static QtClipboard clipboard;
    return clipboard;
}
