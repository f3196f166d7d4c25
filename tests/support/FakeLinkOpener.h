// Records the addresses it was asked to open; can pretend that no browser takes them.
#pragma once

#include "platform/LinkOpener.h"

#include <QList>

class FakeLinkOpener final : public LinkOpener {
public:
    bool open(const QUrl& url) override {
        opened.append(url);
        return opens;
    }

    QList<QUrl> opened;
    bool opens = true;
};
