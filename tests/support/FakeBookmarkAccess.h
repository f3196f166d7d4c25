// Bookmark access that records every call in order and refuses or fails where told.
#pragma once

#include "platform/BookmarkAccess.h"

#include <QSet>
#include <QStringList>

#include <stdexcept>

class FakeBookmarkAccess final : public BookmarkAccess {
public:
    bool startAccessing(const QByteArray& bookmark) override {
        calls.append(QStringLiteral("start ") + QString::fromLatin1(bookmark));
        // The call is recorded before this check, so a refused start still shows in calls, as
        // "start a" for bookmark "a".
        return !refused.contains(bookmark);
    }
    void stopAccessing(const QByteArray& bookmark) override {
        calls.append(QStringLiteral("stop ") + QString::fromLatin1(bookmark));
        // A failing stop is recorded first and then throws, so a test sees the attempt as well as
        // its failure.
        if (failingStops.contains(bookmark)) {
            throw std::runtime_error("stop refused");
        }
    }

    QStringList calls;
    QSet<QByteArray> refused;
    QSet<QByteArray> failingStops;
};
