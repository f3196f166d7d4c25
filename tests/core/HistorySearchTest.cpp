/*
 * Checks that a history search can be cut short in both places it may be: while its SQL statement
 * runs, and while it still waits behind other database work. Each test first blocks the database
 * thread with a job, queues the searches and reads behind it, then releases it, so that the order
 * of the queue does not depend on timing. The fixture fills a temporary store with enough rows to
 * search and one setting to read. The first test cancels through the store, the second through the
 * object that owns the search.
 */
#include "core/HistorySearch.h"
#include "core/ChatStore.h"
#include "support/Async.h"
#include "support/ChatRows.h"
#include "support/TempChatStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// Must stay above 79 and at or below 700: the "Chat 7" search below counts on titles 70 to 79
// being there and on "Chat 700" being absent.
constexpr int topicCount = 200;
constexpr int messagesPerTopic = 100;

class HistorySearchCancel : public ::testing::Test {
protected:
    void SetUp() override {
        auto fill = [](SqliteConnection& c) {
            const QString text = QStringLiteral("lorem ipsum dolor sit amet ").repeated(12);
            insertChats(c, topicCount, messagesPerTopic,
                        [&text](int, int) -> const QString& { return text; });
        };
        await(store().transaction(fill));
        await(store().saveSetting(QStringLiteral("app_skin"), QStringLiteral("teal")));
    }

    ChatStore& store() { return *temp.store; }

    // Holds the database thread until the returned promise is set.
    QCoro::Task<> holdThread(std::shared_future<void> release) {
        // The future is shared so that the job can own a copy of it. The caller must set the
        // promise before it awaits this task, or neither would ever finish.
        auto hold = [release](SqliteConnection&) { release.wait(); };
        co_await store().run(hold);
    }

    TempChatStore temp;
};

// Cancels `cancellation` when the history statement starts, so it is cancelled while it runs.
int cancelAtHistoryStatement(unsigned, void* context, void* statement, void*) {
    // For a statement event SQLite passes the prepared statement here. If the history query stops
    // containing the text matched below, nothing is cancelled and the test records "search ended".
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (std::string_view(sql).find("LEFT JOIN messages") != std::string_view::npos) {
        static_cast<DatabaseCancellation*>(context)->cancel();
    }
    return 0;
}

QCoro::Task<> record(QCoro::Task<std::optional<QString>> task, std::vector<QString>& order) {
    // A missing setting is recorded as an empty string, so the order still shows that the read
    // finished.
    const std::optional<QString> value = co_await std::move(task);
    order.push_back(value.value_or(QString()));
}

TEST_F(HistorySearchCancel, ARunningSearchEndsCancelledAndTheReadBehindRunsNext) {
    DatabaseCancellation cancellation;
    auto trace = [&cancellation](SqliteConnection& c) {
        sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, cancelAtHistoryStatement, &cancellation);
    };
    temp.query(trace);

    std::vector<QString> order;
    auto search = [&]() -> QCoro::Task<> {
        try {
            co_await store().searchHistory(QStringLiteral("amet"), std::nullopt, false,
                                           cancellation);
            order.push_back(QStringLiteral("search ended"));
        } catch (const DatabaseCancelledException&) {
            order.push_back(QStringLiteral("search cancelled"));
        }
    };
    std::promise<void> release;
    auto held = holdThread(release.get_future().share());
    auto searching = search();
    auto reading = record(store().setting(QStringLiteral("app_skin")), order);
    // Both jobs are queued by now. Released earlier, the search could be over before the read was
    // behind it.
    release.set_value();
    await(std::move(held));
    await(std::move(searching));
    await(std::move(reading));
    EXPECT_EQ(order,
              (std::vector<QString>{QStringLiteral("search cancelled"), QStringLiteral("teal")}));

    // SQLite holds the address of the local `cancellation`, and the store outlives this test body,
    // so the trace must be removed before the local goes.
    auto untrace = [](SqliteConnection& c) { sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr); };
    temp.query(untrace);
    // The same search uncancelled finds its hundred hits.
    EXPECT_EQ(await(store().searchHistory(QStringLiteral("amet"), std::nullopt, false)).size(),
              100U);
}

TEST_F(HistorySearchCancel, ANewSearchOrTheEndOfTheSearchCallsOffTheOneBefore) {
    std::promise<void> release;
    auto held = holdThread(release.get_future().share());
    auto search = std::make_unique<HistorySearch>(store());
    // This one is still waiting for the held thread when the next call on the same object replaces
    // it.
    auto superseded = search->search(QStringLiteral("lorem"), std::nullopt, false);
    auto latest = search->search(QStringLiteral("Chat 7"), std::nullopt, false);
    auto other = std::make_unique<HistorySearch>(store());
    auto left = other->search(QStringLiteral("dolor"), std::nullopt, false);
    other.reset(); // the panel left
    release.set_value();
    await(std::move(held));
    // A search called off this way gives an empty optional; the store's own search reports
    // cancellation by throwing.
    EXPECT_EQ(await(std::move(superseded)), std::nullopt);
    const auto hits = await(std::move(latest));
    ASSERT_TRUE(hits.has_value());
    // "Chat 7" and "Chat 70" to "Chat 79" by title only.
    EXPECT_EQ(hits->size(), 11U);
    EXPECT_EQ(await(std::move(left)), std::nullopt);
}

} // namespace
