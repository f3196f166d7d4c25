// A share sheet that records what it was handed; it can be absent, as on the desktops, or fail.
#pragma once

#include "core/Errors.h"
#include "platform/FileShare.h"

#include <QFile>

#include <vector>

class FakeFileShare final : public FileShare {
public:
    struct Shared {
        QString path;
        QString mimeType;
        std::optional<QRect> anchor;
        QByteArray bytes; // the file's content when it was handed over
    };

    bool available() const override { return present; }
    QCoro::Task<> share(QString path, QString mimeType, std::optional<QRect> anchor) override {
        if (fails) {
            throw StateError(QStringLiteral("share sheet refused"));
        }
        QFile file(path);
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        shared.push_back({path, mimeType, anchor, bytes});
        co_return;
    }

    bool present = false;
    bool fails = false;
    std::vector<Shared> shared;
};
