/*
 * Checks which text a failure shows: a full disk gets a message of its own, other database errors
 * share a general one, and an application error keeps its own words.
 */
#include "chat/ChatFailureText.h"

#include "core/Errors.h"
#include "core/Sqlite.h"
#include "support/Utf8.h"
#include "ui/HostTextShown.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

using testsupport::u;

} // namespace

TEST(ChatFailureText, AFullDiskSaysSoWhileOtherStoreFailuresHideSqlitesText) {
    struct Case {
        const char* name;
        std::exception_ptr failure;
        HostText shown;
    };
    // The texts "full", "io" and "busy" stand for SQLite's wording and must not appear in any
    // expected message.
    const std::vector<Case> cases = {
        {"full", std::make_exception_ptr(DatabaseException(SQLITE_FULL, u("full"), u("a.db"))),
         HostText::key(u("i18n.disk_full"))},
        {"i/o error",
         std::make_exception_ptr(DatabaseException(SQLITE_IOERR_WRITE, u("io"), u("a.db"))),
         HostText::key(u("i18n.local_data_error"))},
        {"locked", std::make_exception_ptr(DatabaseException(SQLITE_BUSY, u("busy"), u("a.db"))),
         HostText::key(u("i18n.local_data_error"))},
        {"application", std::make_exception_ptr(StateError(u("its own text"))),
         HostText::plain(u("its own text"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chatFailureMessage(c.failure), c.shown);
        // A keyed message is translated before it goes into the surrounding sentence, while plain
        // text goes in as it is.
        EXPECT_EQ(keyOrText(chatFailureText(u("i18n.send_failed"), c.failure)),
                  F(u("i18n.send_failed"), {c.shown.isKey ? T(c.shown.text) : c.shown.text}));
    }
}
