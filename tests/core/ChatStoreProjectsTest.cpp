/*
 * Checks how ChatStore handles projects, the knowledge documents inside them, history search and
 * the choice of excerpts for a question. A test sets up its state through the fixture, calls the
 * store, and waits for the result with await before it compares anything. Rows that need chosen
 * values, such as a fixed updated_at or a huge byte total, are written with plain SQL through
 * temp.query, and the same route reads back columns and tables to confirm a result. Refusals by
 * the store's own rules are compared by translated message, while violations in the database are
 * expected as DatabaseException.
 */
#include "chat/ChatDraft.h"
#include "core/AttachmentStore.h"
#include "core/ChatStore.h"
#include "core/Errors.h"
#include "core/ProjectKnowledge.h"
#include "core/SettingsKeys.h"
#include "i18n/I18n.h"
#include "support/Async.h"
#include "support/ManualClock.h"
#include "support/TempChatStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// GoogleTest builds a new fixture object for each test, so each one gets its own TempChatStore.
// The whole-table counts below depend on that, because rows from another test would change them.
class ChatStoreProjects : public ::testing::Test {
protected:
    ChatStore& store() { return *temp.store; }

    // Goes through the public saveProject with empty instructions and memory, so the project is
    // subject to the same rules as one saved by the app.
    qint64 addProject(const char* name) {
        return await(store().saveProject(QString::fromUtf8(name), QString(), QString()));
    }
    // Inserts by SQL so that the test picks updated_at itself. An absent projectId is bound as
    // NULL, which means a chat outside any project. The new id is read in the same callback as the
    // insert, on the same connection.
    qint64 addTopic(const char* title, std::optional<qint64> projectId = std::nullopt,
                    qint64 updatedAt = 1000) {
        // The lambda captures this QString by value, so it doesn't depend on the caller's
        // character pointer.
        const QString text = QString::fromUtf8(title);
        return temp.query([text, projectId, updatedAt](SqliteConnection& c) {
            c.execute("INSERT INTO topics (title, model, updated_at, project_id) VALUES (?, 'm', "
                      "?, ?)",
                      text, updatedAt, projectId);
            return c.lastInsertRowId();
        });
    }
    // Messages made here share created_at 1. A test that expects the newest message first can
    // therefore only be satisfied by the order of ids, not by time.
    qint64 addMessage(qint64 topicId, const QString& content) {
        return temp.query([topicId, content](SqliteConnection& c) {
            c.execute("INSERT INTO messages (topic_id, role, content, created_at) VALUES (?, "
                      "'user', ?, 1)",
                      topicId, content);
            return c.lastInsertRowId();
        });
    }
    // The column name is pasted into the SQL because a bound parameter can't stand for an
    // identifier, so pass only fixed column names. The value itself is bound as usual. A NULL
    // column comes back as nullopt, which is how the tests recognise a chat without a project.
    std::optional<qint64> topicColumn(qint64 topicId, const char* column) {
        const std::string sql = std::string("SELECT ") + column + " FROM topics WHERE id = ?";
        return temp.query(
            [sql, topicId](SqliteConnection& c) { return c.queryInt64(sql, topicId); });
    }
    std::optional<QString> setting(const QString& key) { return await(store().setting(key)); }

    TempChatStore temp;
};

// Turns a refusal into its message so that it can be compared with a translated text. A call that
// succeeds yields the marker "(no failure)", so a refusal that was expected but never came shows
// up as a mismatch. Exceptions not derived from AppException pass through and fail the test.
template <typename F> QString failureOf(F&& call) {
    try {
        call();
    } catch (const AppException& error) {
        return error.message();
    }
    return QStringLiteral("(no failure)");
}

} // namespace

TEST_F(ChatStoreProjects, SaveProjectMeasuresBeforeTrimmingAndStoresTrimmed) {
    const QString invalid = T(QStringLiteral("i18n.project_invalid"));
    struct Case {
        const char* what;
        QString name;
        QString instructions;
        QString memory;
        bool accepted;
    };
    // The first two rows fix the order of the checks: 60 letters and a blank are 61 units and
    // refused, although trimming would leave an accepted 60. The row of blanks includes U+3000,
    // the ideographic space, which has to count as blank too. For instructions and memory the last
    // accepted length stands next to the first refused one.
    const Case cases[] = {
        {"60 units and a trailing blank", QString(60, u'n') + QLatin1Char(' '), {}, {}, false},
        {"60 units", QString(60, u'n'), {}, {}, true},
        {"blanks", QStringLiteral(" \t\u3000"), {}, {}, false},
        {"instructions of 8000", QStringLiteral("p"), QString(8000, u'i'), {}, true},
        {"instructions of 8001", QStringLiteral("p"), QString(8001, u'i'), {}, false},
        {"memory of 4000", QStringLiteral("p"), {}, QString(4000, u'm'), true},
        {"memory of 4001", QStringLiteral("p"), {}, QString(4001, u'm'), false},
    };
    for (const Case& c : cases) {
        const QString failure =
            failureOf([&] { await(store().saveProject(c.name, c.instructions, c.memory)); });
        EXPECT_EQ(failure, c.accepted ? QStringLiteral("(no failure)") : invalid) << c.what;
    }
    // Three of the seven cases are accepted. Two of those are both named "p", so names need not be
    // unique.
    EXPECT_EQ(await(store().projects()).size(), 3u);

    // Only the outer blanks go; the space inside "Be brief" stays.
    const qint64 id = await(store().saveProject(
        QStringLiteral("  Trip \n"), QStringLiteral(" Be brief "), QStringLiteral("\tx ")));
    EXPECT_EQ(
        await(store().project(id)),
        (ChatProject{id, QStringLiteral("Trip"), QStringLiteral("Be brief"), QStringLiteral("x")}));
    // With an id the call updates that row and returns the same id instead of creating a second
    // project.
    EXPECT_EQ(await(store().saveProject(QStringLiteral("Trip 2"), {}, {}, id)), id);
    EXPECT_EQ(await(store().project(id))->name, QStringLiteral("Trip 2"));
    EXPECT_EQ(await(store().projects()).front().id, id); // newest first
    // Reading with no id or with an unknown one gives nullopt rather than an error. Saving under
    // an unknown id, checked last, is refused and doesn't fall back to an insert.
    EXPECT_EQ(await(store().project(std::nullopt)), std::nullopt);
    EXPECT_EQ(await(store().project(id + 100)), std::nullopt);

    EXPECT_EQ(failureOf([&] { await(store().saveProject(QStringLiteral("x"), {}, {}, id + 100)); }),
              T(QStringLiteral("i18n.project_missing")));
}

// Deleting a project removes its documents, their windows and its new-chat draft, but its chats
// survive outside any project. The second project is there to show that nothing beyond the deleted
// one is touched.
TEST_F(ChatStoreProjects, DeleteProjectKeepsItsChatsAndMovesTheirCursors) {
    const qint64 project = addProject("Work");
    const qint64 other = addProject("Other");
    const qint64 withMessages = addTopic("one", project);
    const qint64 empty = addTopic("two", project);
    const qint64 elsewhere = addTopic("three", other);
    addMessage(withMessages, QStringLiteral("a"));
    // This id is the highest in its chat, so it is the value the cursor must take when the project
    // goes.
    const qint64 latest = addMessage(withMessages, QStringLiteral("b"));
    addMessage(elsewhere, QStringLiteral("c"));
    const qint64 document =
        await(store().addKnowledge(project, QStringLiteral("doc"), QStringLiteral("text")));
    await(store().saveSetting(settingsKeys::chatDraftNew(project), QStringLiteral("{}")));
    await(store().saveSetting(settingsKeys::chatDraftNew(other), QStringLiteral("{}")));

    await(store().deleteProject(project));

    EXPECT_EQ(await(store().project(project)), std::nullopt);
    EXPECT_EQ(topicColumn(withMessages, "project_id"), std::nullopt);
    EXPECT_EQ(topicColumn(empty, "project_id"), std::nullopt);
    // A NULL project_id alone doesn't prove that the chat is still there, so its id is read as
    // well.
    EXPECT_EQ(topicColumn(empty, "id"), empty);
    EXPECT_EQ(topicColumn(elsewhere, "project_id"), other);
    // Three cases for the cursor: a chat with messages gets its last message id, a chat without
    // messages gets "0" rather than no row, and a chat of another project gets no row at all.
    EXPECT_EQ(setting(settingsKeys::memoryCursor(withMessages)), QString::number(latest));
    EXPECT_EQ(setting(settingsKeys::memoryCursor(empty)), QStringLiteral("0"));
    EXPECT_EQ(setting(settingsKeys::memoryCursor(elsewhere)), std::nullopt);
    EXPECT_EQ(setting(settingsKeys::chatDraftNew(project)), std::nullopt);
    EXPECT_TRUE(setting(settingsKeys::chatDraftNew(other)).has_value());
    // The text of a deleted document reads as empty. Qt treats a null and an empty QString as
    // equal, so this doesn't tell the two apart.
    EXPECT_EQ(await(store().knowledgeText(document)), QString());
    // The count can cover the whole table because the deleted project held the only document.
    EXPECT_EQ(temp.query([](SqliteConnection& c) {
        return c.queryInt64("SELECT COUNT(*) FROM knowledge_chunks");
    }),
              0);
}

// Moving a chat in either direction sets its cursor to the latest message, and neither moving nor
// pinning may alter updated_at.
TEST_F(ChatStoreProjects, MovingAndPinningKeepUpdatedAtAndMoveTheCursor) {
    ManualClock clock;
    // The clock stands at 5000 and the chat's updated_at at 777, so a stray update to the current
    // time would be visible, and pinned_at can be compared exactly.
    clock.setNowMs(5000);
    store().setClock(&clock);
    const qint64 project = addProject("P");
    const qint64 topic = addTopic("chat", std::nullopt, 777);
    const qint64 first = addMessage(topic, QStringLiteral("a"));

    await(store().moveTopic(topic, project));
    EXPECT_EQ(topicColumn(topic, "project_id"), project);
    EXPECT_EQ(setting(settingsKeys::memoryCursor(topic)), QString::number(first));
    // Added while the chat is inside the project, so the move out has a higher id to write than
    // the move in had.
    const qint64 second = addMessage(topic, QStringLiteral("b"));
    await(store().moveTopic(topic, std::nullopt));
    EXPECT_EQ(topicColumn(topic, "project_id"), std::nullopt);
    EXPECT_EQ(setting(settingsKeys::memoryCursor(topic)), QString::number(second));
    EXPECT_EQ(topicColumn(topic, "updated_at"), 777);

    // A missing project is the database's foreign-key error and changes nothing.
    EXPECT_THROW(await(store().moveTopic(topic, project + 50)), DatabaseException);
    EXPECT_EQ(topicColumn(topic, "project_id"), std::nullopt);
    // A missing chat gets no cursor row.
    await(store().moveTopic(topic + 50, project));
    EXPECT_EQ(setting(settingsKeys::memoryCursor(topic + 50)), std::nullopt);

    await(store().pinTopic(topic, true));
    EXPECT_EQ(topicColumn(topic, "pinned_at"), 5000);
    // Unpinning stores 0, not NULL, so 0 is the value that means "not pinned".
    await(store().pinTopic(topic, false));
    EXPECT_EQ(topicColumn(topic, "pinned_at"), 0);
    EXPECT_EQ(topicColumn(topic, "updated_at"), 777);
}

TEST_F(ChatStoreProjects, KnowledgeDocumentsAreListedReadAndDeleted) {
    const qint64 project = addProject("K");
    // The three measures differ for this text. Two blanks, "body", a blank, the emoji and the
    // newline are 9 code points, and with 900 letters that makes 909. The emoji takes two UTF-16
    // units, so QString::size() is 910, and four bytes in UTF-8, so the byte count is 912.
    const QString text = QStringLiteral("  body 😀\n") + QString(900, u'x');
    const qint64 first = await(store().addKnowledge(project, QStringLiteral(" Notes "), text));
    const qint64 second =
        await(store().addKnowledge(project, QStringLiteral("B"), QStringLiteral("short")));
    const auto documents = await(store().knowledgeDocuments(project));
    // An assertion rather than an expectation, because the next lines index into the list.
    ASSERT_EQ(documents.size(), 2u);
    // The newer document comes first. The last field counts code points, hence 5 and 909. The name
    // " Notes " was trimmed on saving, while the text keeps its leading blanks.
    EXPECT_EQ(documents[0], (KnowledgeDocument{second, QStringLiteral("B"), 5}));
    EXPECT_EQ(documents[1], (KnowledgeDocument{first, QStringLiteral("Notes"), 909}));
    EXPECT_EQ(await(store().knowledgeText(first)), text); // exactly as given
    const auto stored = temp.query([first](SqliteConnection& c) {
        auto row = c.prepare("SELECT position, content FROM knowledge_chunks WHERE document_id "
                             "= ? ORDER BY position");
        // Parameters are numbered from 1 and columns from 0, as in SQLite's own interface.
        row.bind(1, first);
        QStringList windows;
        while (row.step()) {
            // The list's size before the push is the expected position, so positions must run 0,
            // 1, 2 without gaps or repeats.
            EXPECT_EQ(row.columnInt64(0), windows.size());
            windows.push_back(row.columnText(1));
        }
        return windows;
    });
    // Compared with knowledgeChunks itself, so the test doesn't repeat the window size and holds
    // if that size changes.
    EXPECT_EQ(stored, knowledgeChunks(text));
    EXPECT_EQ(temp.query([first](SqliteConnection& c) {
        return c.queryInt64("SELECT bytes FROM knowledge_documents WHERE id = ?", first);
    }),
              text.toUtf8().size());

    await(store().deleteKnowledge(first));
    EXPECT_EQ(await(store().knowledgeDocuments(project)).size(), 1u);
    EXPECT_EQ(temp.query([first](SqliteConnection& c) {
        return c.queryInt64("SELECT COUNT(*) FROM knowledge_chunks WHERE document_id = ?", first);
    }),
              0);
    EXPECT_EQ(await(store().knowledgeText(first)), QString());
}

// A refused document must leave no row behind. Contents of the wrong kind, an unknown project, too
// many bytes and too many documents are tried in turn, and the row counts confirm that only
// accepted ones were kept.
TEST_F(ChatStoreProjects, RefusedDocumentsWriteNothing) {
    const qint64 project = addProject("K");
    const QString invalid = T(QStringLiteral("i18n.knowledge_invalid"));
    const QString full = T(QStringLiteral("i18n.knowledge_capacity"));
    EXPECT_EQ(
        failureOf([&] {
            // The blank in front doesn't hide the PDF marker from the check. Leading blanks alone
            // are no reason for refusal, as the document with "  body" shows.
            await(store().addKnowledge(project, QStringLiteral("a"), QStringLiteral(" %PDF-1.4")));
        }),
        invalid);
    EXPECT_THROW(await(store().addKnowledge(project + 9, QStringLiteral("a"), QStringLiteral("t"))),
                 DatabaseException);

    // 10,485,000 bytes stored: a 2,000-byte text passes the total.
    temp.query([project](SqliteConnection& c) {
        // The stored content is a single letter; the bytes column alone makes the project look
        // nearly full. The total is therefore taken from that column and not measured from the
        // contents.
        c.execute("INSERT INTO knowledge_documents (project_id, name, content, characters, bytes) "
                  "VALUES (?, 'big', 'x', 1, 10485000)",
                  project);
    });
    EXPECT_EQ(failureOf([&] {
                  await(store().addKnowledge(project, QStringLiteral("a"), QString(2000, u'y')));
              }),
              full);
    // The one row is the document inserted by SQL, so none of the refused ones was written.
    EXPECT_EQ(await(store().knowledgeDocuments(project)).size(), 1u);
    // 10,485,000 + 760 is 10,485,760, exactly 10 × 1024 × 1024, and a total equal to that is still
    // accepted.
    await(store().addKnowledge(project, QStringLiteral("fits"), QString(760, u'y')));

    // The first project is full by now, so accepting documents here shows that the byte total is
    // kept per project.
    const qint64 second = addProject("L");
    for (int i = 0; i < 50; ++i) {
        await(store().addKnowledge(second, QStringLiteral("d%1").arg(i), QStringLiteral("t")));
    }
    // The 50 documents hold one byte each, so it is their number that blocks this one. The message
    // is the same as for too many bytes.
    EXPECT_EQ(failureOf([&] {
                  await(store().addKnowledge(second, QStringLiteral("51"), QStringLiteral("t")));
              }),
              full);
    EXPECT_EQ(await(store().knowledgeDocuments(second)).size(), 50u);
    // Two documents in the first project, "big" and "fits", and 50 in the second make 52.
    EXPECT_EQ(temp.query([](SqliteConnection& c) {
        return c.queryInt64("SELECT COUNT(*) FROM knowledge_documents");
    }),
              52);
}

// Adding a document must be all or nothing, even when the failure comes halfway through its
// windows.
TEST_F(ChatStoreProjects, AFailingWindowInsertLeavesNoDocument) {
    const qint64 project = addProject("K");
    // The trigger fires on position 1, after the document row and window 0 have been written. In
    // SQLite, RAISE(ABORT) undoes only the statement that failed, so the earlier rows vanish only
    // if addKnowledge rolls back its whole transaction. The text of 500 letters is there to fill
    // more than one window; with a single window the trigger would never fire.
    temp.query([](SqliteConnection& c) {
        c.exec("CREATE TRIGGER refuse_second AFTER INSERT ON knowledge_chunks WHEN NEW.position = "
               "1 BEGIN SELECT RAISE(ABORT, 'refused'); END");
    });
    EXPECT_THROW(await(store().addKnowledge(project, QStringLiteral("a"), QString(500, u'z'))),
                 DatabaseException);
    EXPECT_EQ(temp.query([](SqliteConnection& c) {
        // The counts arrive as optionals, and -1 stands for an absent one so that two absent
        // counts don't add up to 0.
        return c.queryInt64("SELECT COUNT(*) FROM knowledge_documents").value_or(-1) +
               c.queryInt64("SELECT COUNT(*) FROM knowledge_chunks").value_or(-1);
    }),
              0);
}

// The search finds text in messages and in titles regardless of case. Each matching message is a
// hit of its own, and a title produces a hit only for a chat in which no message matched.
TEST_F(ChatStoreProjects, HistorySearchMatchesLiterallyAndListsEachMessage) {
    const qint64 project = addProject("P");
    // The title contains the word as well, yet the chat contributes just its two message hits.
    const qint64 both = addTopic("Trip plans", std::nullopt, 3000);
    const qint64 firstHit = addMessage(both, QStringLiteral("the trip\n\nbegins"));
    addMessage(both, QStringLiteral("nothing here"));
    const qint64 secondHit = addMessage(both, QStringLiteral("TRIP two"));
    const qint64 titleOnly = addTopic("Another trip", project, 2000);
    addMessage(titleOnly, QStringLiteral("unrelated"));
    // With updated_at 10 this is the oldest chat, so only the pin set below can bring it to the
    // front.
    const qint64 pinned = addTopic("old", std::nullopt, 10);
    const qint64 pinnedHit = addMessage(pinned, QStringLiteral("a trip long ago"));
    temp.query([pinned](SqliteConnection& c) {
        c.execute("UPDATE topics SET pinned_at = 5 WHERE id = ?", pinned);
    });

    // The blanks around the query are dropped before matching, and no project filter is given. The
    // four hits are one from the pinned chat, two from "Trip plans" and one title.
    const auto hits = await(store().searchHistory(QStringLiteral("  Trip "), std::nullopt, false));
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_EQ(hits[0].topic.id, pinned); // pinned chats first
    EXPECT_EQ(hits[0].matchId, pinnedHit);
    EXPECT_EQ(hits[0].topic.pinnedAt, 5);
    EXPECT_EQ(hits[1].topic.id, both);
    EXPECT_EQ(hits[1].matchId, secondHit); // newest message first
    EXPECT_EQ(hits[2].matchId, firstHit);
    // The two line breaks of the message become a single blank in the excerpt.
    EXPECT_EQ(hits[2].excerpt, QStringLiteral("the trip begins"));
    EXPECT_EQ(hits[3].topic.id, titleOnly);
    // A title hit has no message to point to, so matchId is empty and the title serves as excerpt.
    EXPECT_EQ(hits[3].matchId, std::nullopt);
    EXPECT_EQ(hits[3].excerpt, QStringLiteral("Another trip"));
    EXPECT_EQ(hits[3].topic.projectId, project);
    EXPECT_EQ(hits[3].topic.title, QStringLiteral("Another trip"));

    // A project id limits the search to that project. With no id, the last argument decides: false
    // searches all chats, true only those outside projects, which leaves the three message hits. A
    // query of nothing but blanks finds nothing rather than everything.
    const auto inProject = await(store().searchHistory(QStringLiteral("trip"), project, false));
    ASSERT_EQ(inProject.size(), 1u);
    EXPECT_EQ(inProject[0].topic.id, titleOnly);
    const auto outside = await(store().searchHistory(QStringLiteral("trip"), std::nullopt, true));
    EXPECT_EQ(outside.size(), 3u);
    EXPECT_TRUE(await(store().searchHistory(QStringLiteral(" \n"), std::nullopt, false)).empty());
}

// In SQL's LIKE, % and _ are wildcards, and a backslash is the usual escape character. All three
// must be matched as plain text here.
TEST_F(ChatStoreProjects, HistoryWildcardsAndBackslashesMatchOnlyThemselves) {
    const qint64 topic = addTopic("chat");
    struct Entry {
        const char* content;
        qint64 id = 0;
    };
    // Entries 1, 3 and 5 are decoys that a wildcard or a swallowed backslash would let through:
    // "12%" would also find "save 123 today", "e_c" would find "snakeXcase", and "c:\d" would find
    // "c:dir" instead of "c:\dir".
    Entry entries[] = {{"save 12% today"}, {"save 123 today"}, {"snake_case"}, {"snakeXcase"},
                       {"c:\\dir"},        {"c:dir"},          {"100%_\\x"}};
    for (Entry& entry : entries) {
        entry.id = addMessage(topic, QString::fromUtf8(entry.content));
    }
    struct Case {
        const char* query;
        std::vector<int> matching; // indices into entries, newest first
    };
    const Case cases[] = {
        {"12%", {0}}, {"_", {6, 2}}, {"e_c", {2}}, {"c:\\d", {4}}, {"%_\\", {6}}, {"%", {6, 0}},
    };
    for (const Case& c : cases) {
        const auto hits =
            await(store().searchHistory(QString::fromUtf8(c.query), std::nullopt, false));
        std::vector<qint64> ids;
        for (const HistoryMatch& hit : hits) {
            // A title hit would turn into -1, which is no message id. The title "chat" contains
            // none of the queries, so none is expected.
            ids.push_back(hit.matchId.value_or(-1));
        }
        std::vector<qint64> expected;
        for (const int index : c.matching) {
            expected.push_back(entries[index].id);
        }
        EXPECT_EQ(ids, expected) << c.query;
    }
}

TEST_F(ChatStoreProjects, HistoryHitsStopAtOneHundred) {
    const qint64 topic = addTopic("chat");
    // All 120 rows are inserted within one callback. Each of them matches, so only the cap can
    // bring the result down to 100.
    temp.query([topic](SqliteConnection& c) {
        for (int i = 0; i < 120; ++i) {
            c.execute("INSERT INTO messages (topic_id, role, content, created_at) VALUES (?, "
                      "'user', 'match me', 1)",
                      topic);
        }
    });
    EXPECT_EQ(await(store().searchHistory(QStringLiteral("match"), std::nullopt, false)).size(),
              100u);
}

// The draft of a project's new chat may refer to attachment files, and these go with the project,
// but only files that belong to the attachment store.
TEST_F(ChatStoreProjects, DeletingAProjectDeletesItsDraftFilesAfterwards) {
    QTemporaryDir folder;
    store().setAttachmentStore(std::make_shared<AttachmentStore>(folder.path()));
    const qint64 project = addProject("Drafted");
    const QString fileName = QStringLiteral("0f4c9a8e-3a39-4b8e-9d1e-2c6f8a7b5d10.txt");
    // Written by hand rather than through the store, so nothing but its name and place can mark it
    // as one of the store's files.
    QFile file(QDir(folder.path()).filePath(fileName));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("draft");
    file.close();
    // A name the attachment store never gave out is skipped; the project and its own file go.
    QTemporaryDir elsewhere;
    QFile outside(QDir(elsewhere.path()).filePath(QStringLiteral("outside.txt")));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    ChatDraft draft;
    draft.text = QStringLiteral("unsent");
    // This path leads out of the attachment folder to the other directory. It stands first in the
    // list so that skipping it must not keep the next attachment from being deleted.
    draft.attachments.push_back(ChatAttachment{
        QStringLiteral("outside.txt"), QDir(folder.path()).relativeFilePath(outside.fileName()),
        QStringLiteral("text/plain"), 0, 1});
    draft.attachments.push_back(
        ChatAttachment{QStringLiteral("notes.txt"), fileName, QStringLiteral("text/plain"), 5, 10});
    await(store().saveSetting(settingsKeys::chatDraftNew(project), draft.encode()));

    await(store().deleteProject(project));
    EXPECT_FALSE(QFile::exists(file.fileName()));
    EXPECT_TRUE(outside.exists());
    EXPECT_EQ(await(store().project(project)), std::nullopt);
    EXPECT_EQ(setting(settingsKeys::chatDraftNew(project)), std::nullopt);

    // A damaged draft counts as empty: the project still goes.
    const qint64 second = addProject("Damaged");
    await(store().saveSetting(settingsKeys::chatDraftNew(second), QStringLiteral("{not json")));
    await(store().deleteProject(second));
    EXPECT_EQ(await(store().project(second)), std::nullopt);
}

// A window is ranked by how many different query terms it contains, and the document's name counts
// as part of each of its windows. Case and punctuation in the question don't matter.
TEST_F(ChatStoreProjects, RetrievalRanksByTermsAndFindsDocumentNames) {
    const qint64 project = addProject("K");
    const qint64 other = addProject("Other");
    const qint64 older = await(store().addKnowledge(project, QStringLiteral("Alpha guide"),
                                                    QStringLiteral("beta gamma in the first doc")));
    const qint64 newer = await(
        store().addKnowledge(project, QStringLiteral("Notes"), QStringLiteral("only beta here")));
    // The 600 letters push "beta" into the second window, so the hit is expected as chunk 1. The
    // first window holds none of the terms and is left out.
    const QString longText =
        QStringLiteral("delta ") + QString(600, u'x') + QStringLiteral(" beta");
    const qint64 windows = await(store().addKnowledge(project, QStringLiteral("Long"), longText));
    // Would match all three terms, but it lies in another project and must not appear.
    await(store().addKnowledge(other, QStringLiteral("Alpha beta gamma"),
                               QStringLiteral("beta gamma alpha")));

    const auto sources =
        await(store().retrieveKnowledge(project, QStringLiteral("Alpha, beta and GAMMA?")));
    std::vector<std::pair<qint64, qint64>> found;
    for (const KnowledgeSource& source : sources) {
        found.emplace_back(source.documentId, source.chunk);
    }
    // "alpha" only in the name of `older`: three terms there; one in each window with "beta";
    // ties go to the newer document, then the earlier window.
    const std::vector<std::pair<qint64, qint64>> expected{{older, 0}, {windows, 1}, {newer, 0}};
    EXPECT_EQ(found, expected);
    ASSERT_FALSE(sources.isEmpty());
    EXPECT_EQ(sources[0].name, QStringLiteral("Alpha guide"));
    EXPECT_EQ(sources[0].text, QStringLiteral("beta gamma in the first doc"));
    EXPECT_EQ(sources[0].storedLabel, std::nullopt);
    EXPECT_EQ(sources[1].text, knowledgeChunks(longText).at(1));

    // Nothing comes back when the question has only single-letter words, when the budget is 0, or
    // when no window contains the term.
    EXPECT_TRUE(await(store().retrieveKnowledge(project, QStringLiteral("a b c"))).isEmpty());
    EXPECT_TRUE(await(store().retrieveKnowledge(project, QStringLiteral("beta"), 0)).isEmpty());
    EXPECT_TRUE(await(store().retrieveKnowledge(project, QStringLiteral("zeta"))).isEmpty());
}

TEST_F(ChatStoreProjects, RetrievalSkipsWhatPassesTheBudgetAndTakesAtMostSix) {
    const qint64 project = addProject("K");
    // 317 ideographs (634 tokens) + a name of 2 tokens + 64 = 700 per window.
    const QString costly = QString::fromUtf8("知识") + QString(315, QChar(0x4e00));
    // Added first, so it loses every tie with the newer documents and is considered last, when
    // most of the budget is gone.
    const qint64 cheap =
        await(store().addKnowledge(project, QStringLiteral("abcd"), QString::fromUtf8("知识 tip")));
    std::vector<qint64> expensive;
    for (int i = 0; i < 3; ++i) {
        expensive.push_back(await(store().addKnowledge(project, QStringLiteral("abcd"), costly)));
    }
    // The numbers below rest on this cost, so the test stops here if the cost rule changes.
    ASSERT_EQ(knowledgeExcerptCost(costly, QStringLiteral("abcd")), 700);
    const auto sources = await(store().retrieveKnowledge(project, QString::fromUtf8("知识"), 1800));
    std::vector<qint64> ids;
    for (const KnowledgeSource& source : sources) {
        ids.push_back(source.documentId);
    }
    // With 1800 to spend, the two newest take 1400. The third would make 2100 and is passed over,
    // but the selection goes on and the cheap one still fits into the remaining 400.
    EXPECT_EQ(ids, (std::vector<qint64>{expensive[2], expensive[1], cheap}));

    // Now eight documents match. The budget of 100000 covers them all, so the limit of six is what
    // cuts the list.
    for (int i = 0; i < 4; ++i) {
        await(store().addKnowledge(project, QStringLiteral("n"), QString::fromUtf8("知识")));
    }
    EXPECT_EQ(await(store().retrieveKnowledge(project, QString::fromUtf8("知识"), 100000)).size(),
              6);
}
