// Clearing all data of a store of 10,000 chats of four messages each, with three services and
// their keys: the whole operation as the privacy page awaits it, from the first key removal to
// the emptied write-ahead log and the removed attachment folder.
#include "core/AttachmentStore.h"
#include "core/ChatStore.h"
#include "platform/SecretStore.h"
#include "support/Check.h"
#include "support/Drive.h"
#include "support/FakeSecretStore.h"
#include "support/TempChatStore.h"

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Each iteration fills a fresh temporary store in one transaction, gives it a fake key store and
// an attachment folder, and times a single awaited clearAllData() call. Filling, counting rows and
// measuring file sizes stay outside the timer. The checks after the call require that messages,
// chats and keys are gone and that the files have shrunk.
constexpr int chatCount = 10'000;
constexpr int messagesPerChat = 4;

const QString reply = QStringLiteral(
    "A reply of a few sentences, as a model writes them: it restates the question, gives an "
    "answer with a short list of reasons and ends with a line that offers to go on. ");

void fill(TempChatStore& temp) {
    auto job = [](SqliteConnection& c) {
        // One transaction spares a commit for each of the 50,003 inserts.
        c.exec("BEGIN");
        for (const char* name : {"a", "b", "c"}) {
            c.execute("INSERT INTO providers (name, protocol, base_url, model) VALUES "
                      "(?, 'openai_chat', 'https://api.example.com/v1', 'm')",
                      QString::fromLatin1(name));
        }
        for (int chat = 0; chat < chatCount; ++chat) {
            c.execute("INSERT INTO topics (title, model, updated_at, provider_id) "
                      "VALUES (?, 'm', ?, 1)",
                      QStringLiteral("Chat %1").arg(chat), chat);
            // Read before the messages go in, since each of their inserts changes the last row id.
            const qint64 topic = c.lastInsertRowId();
            for (int m = 0; m < messagesPerChat; ++m) {
                // The number makes each content different: chat 2, message 3 gives 2 * 4 + 3 = 11.
                c.execute("INSERT INTO messages (topic_id, role, content, created_at) "
                          "VALUES (?, ?, ?, ?)",
                          topic, QString::fromLatin1(m % 2 == 0 ? "user" : "assistant"),
                          reply + QString::number(chat * messagesPerChat + m), chat);
            }
        }
        c.exec("COMMIT");
    };
    temp.query(job);
}

qint64 rows(TempChatStore& temp, const char* table) {
    const std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
    // A query without a value gives -1, which fails the checks for 0 instead of passing as an
    // empty table.
    auto job = [sql](SqliteConnection& c) { return c.queryInt64(sql).value_or(-1); };
    return temp.query(job);
}

void BM_ClearAllData(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto temp = std::make_unique<TempChatStore>();
        auto secrets = std::make_shared<FakeSecretStore>();
        temp->store->setSecretStore(secrets);
        temp->store->setAttachmentStore(std::make_shared<AttachmentStore>(
            QDir(temp->dir.path()).filePath(QStringLiteral("chat_attachments"))));
        fill(*temp);
        // The services are the first rows of a new table, so their ids are 1 to 3.
        for (int id = 1; id <= 3; ++id) {
            secrets->values[secretEntries::provider(id)] = QStringLiteral("sk");
        }
        // The log counts too, as committed pages can still be there and not yet in the main file.
        const qint64 filledBytes = QFile(temp->databasePath()).size() +
                                   QFile(temp->databasePath() + QStringLiteral("-wal")).size();
        state.ResumeTiming();

        drive(temp->store->clearAllData());

        state.PauseTiming();
        expectResult(rows(*temp, "messages"), qint64(0), "messages left");
        expectResult(rows(*temp, "topics"), qint64(0), "chats left");
        expectTrue(secrets->values.empty(), "keys left");
        const qint64 clearedBytes = QFile(temp->databasePath()).size() +
                                    QFile(temp->databasePath() + QStringLiteral("-wal")).size();
        // Deleting rows alone leaves free pages in the file, so the limit asks for a real shrink,
        // such as from 20 MB to below 2 MB.
        expectTrue(clearedBytes < filledBytes / 10, "the file kept the cleared pages");
        temp.reset();
        state.ResumeTiming();
    }
}
// A fixed count keeps the library from choosing many iterations by the short timed part, each with
// its own untimed fill.
BENCHMARK(BM_ClearAllData)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
