// Makes a temporary store's file as full as a full disk while the guard lives: its connection
// may not grow the file by one more page, so a write that needs room fails with SQLITE_FULL as
// it would on a full disk, and reads and writes that fit go on. The end of the guard is space
// coming back.
#pragma once

#include "support/TempChatStore.h"

class FullDisk final {
public:
    explicit FullDisk(TempChatStore& temp)
        : temp_(temp) {
        auto job = [](SqliteConnection& c) {
            const qint64 pages = c.queryInt64("PRAGMA page_count").value_or(0);
            c.exec("PRAGMA max_page_count = " + std::to_string(pages));
        };
        temp_.query(job);
    }
    ~FullDisk() {
        auto job = [](SqliteConnection& c) { c.exec("PRAGMA max_page_count = 1073741823"); };
        temp_.query(job);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // A text too long for the room left in the file's free pages.
    static QString roomyText(const QString& words) {
        QString text;
        while (text.size() < 200'000) {
            text += words + QLatin1Char(' ');
        }
        return text;
    }

private:
    TempChatStore& temp_;
};
