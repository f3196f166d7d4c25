// Keeps what was put on it; can pretend that the clipboard refuses the text.
#pragma once

#include "core/Errors.h"
#include "platform/Clipboard.h"

#include <QStringList>

class FakeClipboard final : public Clipboard {
public:
    QCoro::Task<> setText(QString text) override {
        if (fails) {
            throw StateError(QStringLiteral("clipboard refused"));
        }
        texts.append(std::move(text));
        co_return;
    }

    QStringList texts;
    bool fails = false;
};
