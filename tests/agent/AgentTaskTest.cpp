/*
 * Checks the stored form of an agent task, from the JSON record up to the store and the runner
 * that carry it. Two shared sources feed the tests: a complete golden record, which tests parse
 * and then alter key by key, and a helper that fills the fields of a new task. Reading goes
 * through fromJson, which either yields a task or throws an exception whose type tells the kind of
 * fault; writing goes through toJson and a dump, compared as text where key order matters. The
 * store tests write such dumps as settings rows under the task's storage key and read them back by
 * chat. The last test covers the process-wide pointer to the active runner, which has to be empty
 * when it begins and is empty again when it ends.
 */
#include "agent/AgentTask.h"

#include "agent/AgentChatRequest.h"
#include "agent/AgentEntries.h"
#include "agent/AgentRunner.h"
#include "agent/AgentStore.h"
#include "api/ModelToolTurn.h"
#include "core/ArgumentError.h"
#include "core/SettingsKeys.h"
#include "support/AgentRunnerRig.h"
#include "support/ApiFixtures.h"
#include "support/Async.h"
#include "support/ManualClock.h"
#include "support/SequenceUuids.h"
#include "support/TempChatStore.h"

#include <gtest/gtest.h>

namespace {

using testsupport::dumped;
using testsupport::parsed;

// Leaves the topic and the user message to the caller, because the store groups tasks by these
// two; the other values are fixed so that tests can compare against them, such as provider 3 and
// the anthropic protocol. An empty optional gives a task tied to no chat or to no message.
AgentTask::NewTask fields(std::optional<qint64> topic, std::optional<qint64> userMessage) {
    AgentTask::NewTask f;
    f.endpoint = QStringLiteral("https://api.example.com/v1");
    f.goal = QStringLiteral("write a report");
    f.model = QStringLiteral("m");
    f.protocol = ApiProtocol::anthropic;
    f.providerId = 3;
    f.topicId = topic;
    f.userMessageId = userMessage;
    return f;
}

// Every key in the stored order, with non-ASCII text, nested lists and an Anthropic content list.
const char* const fullRecord =
    R"({"id":"0a1b2c3d-0000-4000-8000-00000000abcd","createdAt":1700000000123,"providerId":7,)"
    R"("model":"claude-x","protocol":"anthropic","projectId":4,"goal":"写一份报告 ✓",)"
    R"("systemPrompt":"Be brief.","endpoint":"https://api.example.com/v1","topicId":12,)"
    R"("userMessageId":30,"answerMessageId":31,"totalMs":5400,"outputTokenLimit":8192,)"
    R"("finishNotice":"budget","requests":[{"round":1,"output_limit":8192,"tools_enabled":true,)"
    R"("status":"completed","input_tokens":120,"output_tokens":40}],"providerName":"Claude",)"
    R"("providerPresetId":"anthropic","contextTokens":2100,"contextWindowTokens":32768,)"
    R"("contextCompacted":true,"contextBlocked":false,"status":"completed","answer":"Done — 完成",)"
    R"("error":null,"errorCode":null,"rounds":2,"calls":1,"inputTokens":300,"outputTokens":90,)"
    R"("usageComplete":true,"finalReady":true,"instructions":["shorter","更短"],)"
    R"("messages":[{"role":"user","content":"写一份报告 ✓"},{"role":"assistant","content":[)"
    R"({"type":"text","text":"Looking"},{"type":"tool_use","id":"t1","name":"web_search",)"
    R"("input":{"query":"a","tags":[["x"],[]]}}]},{"role":"user","content":[{"type":"tool_result",)"
    R"("tool_use_id":"t1","content":"{\"sources\":[]}"},{"type":"text","text":"more"}]}],)"
    R"("pending":[],"steps":[{"name":"web_search","arguments":{"query":"a"},"status":"completed",)"
    R"("result":{"sources":[]}}],"artifacts":[{"name":"Report.md","file":"report.md",)"
    R"("source":"report-0123456789abcdef0123456789abcdef.md"}],"sources":[{"label":"u","title":"u",)"
    R"("url":"https://example.com/","excerpt":"e","read":true}]})";

// Parsing and dumping must be exact inverses for a record that has every key set. A key that is
// dropped, renamed, reordered or given another number type changes the text and fails the
// comparison.
TEST(AgentTask, AFullRecordReadsAndWritesBackTheSameBytes) {
    const AgentTask task = AgentTask::fromJson(parsed(fullRecord));
    EXPECT_EQ(dumped(task.toJson()), fullRecord);
    EXPECT_EQ(task.protocol, ApiProtocol::anthropic);
    // The text comparison alone would pass if a value were merely carried through, so a few fields
    // are also read from the task itself.
    EXPECT_EQ(task.totalMs, 5400);
    EXPECT_EQ(task.instructions, QStringList({QStringLiteral("shorter"), QStringLiteral("更短")}));
    EXPECT_EQ(task.steps.size(), 1u);
    // The record's status is "completed", the one status that rules out resuming.
    EXPECT_FALSE(task.canResume());
}

// A task that has not run yet still writes its whole set of keys, with null or an empty value
// where nothing is known, so the set of keys in a row does not depend on how far the task got.
TEST(AgentTask, ANewTaskWritesEveryKeyWithItsEmptyValue) {
    SequenceUuids uuids;
    ManualClock clock;
    clock.setNowMs(1234);
    const AgentTask task(fields(std::nullopt, std::nullopt), uuids, clock);
    const Json stored = task.toJson();
    // The same 38 keys as in the full record. A new stored field changes this count, and the
    // golden record has to gain the key as well.
    ASSERT_EQ(stored.size(), 38u);
    for (const char* key :
         {"projectId", "topicId", "userMessageId", "answerMessageId", "finishNotice", "error",
          "errorCode", "providerName", "providerPresetId"}) {
        EXPECT_TRUE(stored.at(key).is_null()) << key;
    }
    // Zero here means that no time has been spent yet. It differs from null, which stands for a
    // running time that was not recorded.
    EXPECT_EQ(stored["totalMs"], 0);
    EXPECT_EQ(stored["usageComplete"], true);
    EXPECT_EQ(stored["status"], "paused");
    EXPECT_EQ(stored["createdAt"], 1234);
    // The injected id source counts up from 1, so the first task made with it gets a predictable
    // id.
    EXPECT_EQ(stored["id"], "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(stored["protocol"], "anthropic");
    EXPECT_EQ(task.storageKey(), QStringLiteral("agent_task:") + task.id);
    // Without an injected source the id is random, so just its shape can be checked: 36 characters
    // with no upper case, as the reader demands. An id outside that shape would be written without
    // complaint and then refused on the next read.
    const QString fresh = AgentTask(fields(5, 9)).id; // the system's own ids
    EXPECT_EQ(fresh.size(), 36);
    EXPECT_EQ(fresh, fresh.toLower());

    // What the chat makes and reads back.
    AgentTask read = AgentTask::fromJson(AgentTask(fields(5, 9), uuids).toJson());
    // The constructor's values survive the stored form: topic 5 and message 9 come from the call,
    // provider 3 from the helper.
    EXPECT_EQ(read.topicId, 5);
    EXPECT_EQ(read.userMessageId, 9);
    EXPECT_EQ(read.providerId, 3);
    // A new task starts as "paused", which counts as resumable.
    EXPECT_TRUE(read.canResume());
}

// Removes 24 of the 38 keys at once and the record must still read. The 14 that stay are the
// required ones, such as the id, the model, the status and the token counts; dropping one of those
// is a type fault.
TEST(AgentTask, OptionalKeysReadAsTheirDefaults) {
    Json document = parsed(fullRecord);
    for (const char* key :
         {"endpoint",         "outputTokenLimit", "contextTokens",   "contextWindowTokens",
          "contextCompacted", "contextBlocked",   "finalReady",      "instructions",
          "requests",         "messages",         "pending",         "steps",
          "artifacts",        "sources",          "totalMs",         "projectId",
          "topicId",          "userMessageId",    "answerMessageId", "providerName",
          "providerPresetId", "finishNotice",     "error",           "errorCode"}) {
        document.erase(key);
    }
    const AgentTask task = AgentTask::fromJson(document);
    EXPECT_TRUE(task.endpoint.isEmpty());
    EXPECT_EQ(task.outputTokenLimit, 0);
    EXPECT_EQ(task.contextTokens + task.contextWindowTokens, 0);
    EXPECT_FALSE(task.contextCompacted || task.contextBlocked || task.finalReady);
    EXPECT_TRUE(task.instructions.isEmpty());
    // A missing list has to become an empty array and not a null, since null is a different JSON
    // type and later appends and writes expect an array.
    for (const Json* list : {&task.requests, &task.messages, &task.pending, &task.steps,
                             &task.artifacts, &task.sources}) {
        EXPECT_TRUE(list->is_array() && list->empty());
    }
    // Unrecorded running time stays unrecorded.
    EXPECT_FALSE(task.totalMs);
    // Writing must not turn the unknown time into 0, or a record read and saved once would claim
    // that the task had taken no time.
    EXPECT_TRUE(task.toJson()["totalMs"].is_null());

    // Null reads as absent for the keys that allow it.
    Json nulls = parsed(fullRecord);
    // One key of each kind: text, number, flag, string list, object list and the optional time.
    // Each is present with null and must give the same result as a missing key.
    for (const char* key : {"endpoint", "outputTokenLimit", "contextBlocked", "finalReady",
                            "instructions", "steps", "totalMs"}) {
        nulls[key] = nullptr;
    }
    const AgentTask fromNulls = AgentTask::fromJson(nulls);
    EXPECT_TRUE(fromNulls.endpoint.isEmpty());
    EXPECT_TRUE(fromNulls.steps.empty());
    EXPECT_FALSE(fromNulls.totalMs);
}

// Each case damages a single key of a good record, so the exception can come from that key alone.
// A missing required key, a null in it or a value of the wrong JSON type is a TypeError; a
// protocol that is a string but not a known name is an ArgumentError. Integers are strict: 7.0 is
// refused for providerId although its value is whole, because JSON holds it as a floating-point
// number.
TEST(AgentTask, UnreadableRecordsNameTheirFault) {
    enum class Fault { type, format, argument };
    const Json good = parsed(fullRecord);
    const struct {
        const char* key;
        Json value; // a null Json with erase = true removes the key
        bool erase;
        Fault fault;
    } cases[] = {
        {"providerId", nullptr, true, Fault::type},
        {"providerId", nullptr, false, Fault::type},
        {"providerId", "7", false, Fault::type},
        {"providerId", 7.0, false, Fault::type},
        {"model", nullptr, true, Fault::type},
        {"model", 1, false, Fault::type},
        {"protocol", nullptr, true, Fault::type},
        {"protocol", "openai_chat", false, Fault::argument},
        {"protocol", "OpenAi", false, Fault::argument},
        {"projectId", "4", false, Fault::type},
        {"topicId", 1.5, false, Fault::type},
        {"userMessageId", true, false, Fault::type},
        {"answerMessageId", "31", false, Fault::type},
        {"totalMs", "0", false, Fault::type},
        {"goal", nullptr, true, Fault::type},
        {"goal", nullptr, false, Fault::type},
        {"systemPrompt", nullptr, true, Fault::type},
        {"endpoint", 3, false, Fault::type},
        {"providerName", 3, false, Fault::type},
        {"providerPresetId", false, false, Fault::type},
        {"finishNotice", 1, false, Fault::type},
        {"outputTokenLimit", "1", false, Fault::type},
        {"contextTokens", 1.0, false, Fault::type},
        {"contextWindowTokens", "x", false, Fault::type},
        {"contextCompacted", 1, false, Fault::type},
        {"contextBlocked", "no", false, Fault::type},
        {"id", nullptr, true, Fault::type},
        {"id", 7, false, Fault::type},
        {"createdAt", nullptr, true, Fault::type},
        {"createdAt", 1.0, false, Fault::type},
        {"createdAt", "1", false, Fault::type},
        {"rounds", nullptr, true, Fault::type},
        {"calls", nullptr, false, Fault::type},
        {"inputTokens", 2.5, false, Fault::type},
        {"outputTokens", nullptr, true, Fault::type},
        {"status", nullptr, true, Fault::type},
        {"status", 1, false, Fault::type},
        {"answer", nullptr, true, Fault::type},
        {"error", 1, false, Fault::type},
        {"errorCode", Json::object(), false, Fault::type},
        {"usageComplete", nullptr, true, Fault::type},
        {"usageComplete", nullptr, false, Fault::type},
        {"finalReady", "true", false, Fault::type},
        {"instructions", "x", false, Fault::type},
        {"instructions", Json::array({1}), false, Fault::type},
        {"instructions", Json::array({nullptr}), false, Fault::type},
        {"requests", Json::object(), false, Fault::type},
        {"messages", Json::array({"text"}), false, Fault::type},
        {"pending", Json::array({nullptr}), false, Fault::type},
        {"steps", Json::array({1, 2}), false, Fault::type},
        {"artifacts", Json::array({Json::array()}), false, Fault::type},
        {"sources", "[]", false, Fault::type},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps the damage of one from reaching the next.
        Json bad = good;
        if (c.erase) {
            bad.erase(c.key);
        } else {
            bad[c.key] = c.value;
        }
        // Names the key and the value in a failure message, since all cases share the same
        // assertions. An erased key shows as null here, just like a key set to null.
        const std::string what = std::string(c.key) + " " + dumped(c.value);
        switch (c.fault) {
        case Fault::type:
            EXPECT_THROW(AgentTask::fromJson(bad), TypeError) << what;
            break;
        case Fault::format:
            EXPECT_THROW(AgentTask::fromJson(bad), FormatException) << what;
            break;
        case Fault::argument:
            EXPECT_THROW(AgentTask::fromJson(bad), ArgumentError) << what;
            break;
        }
    }
    // The document itself has to be an object; an array or a bare string fails before any key is
    // looked up.
    EXPECT_THROW(AgentTask::fromJson(Json::array()), TypeError);
    EXPECT_THROW(AgentTask::fromJson(Json("text")), TypeError);
}

// The rule covers the length and the alphabet, not the grouping of a UUID: 36 hyphens pass, and so
// do 36 letters f. Among the refused ids, one has upper-case letters, two are 35 and 37 characters
// long, and the others have the right length but end in a character outside the alphabet, such as
// a newline or an unpaired surrogate.
TEST(AgentTask, TheIdMustBeThirtySixOfLowerHexAndHyphens) {
    const struct {
        QString id;
        bool reads;
    } cases[] = {
        {QStringLiteral("0A1B2C3D-0000-4000-8000-00000000ABCD"), false},
        {QStringLiteral("0a1b2c3d-0000-4000-8000-00000000abc"), false},
        {QStringLiteral("0a1b2c3d-0000-4000-8000-00000000abcde"), false},
        {QStringLiteral("0a1b2c3d-0000-4000-8000-00000000abc*"), false},
        {QStringLiteral("0a1b2c3d-0000-4000-8000-00000000abc["), false},
        {QStringLiteral("0a1b2c3d-0000-4000-8000-00000000abc\n"), false},
        {QStringLiteral("0a1b2c3d-0000-4000-8000-00000000abc") + QChar(0xD800), false},
        {QString(36, QLatin1Char('-')), true},
        {QStringLiteral("ffffffffffffffffffffffffffffffffffff"), true},
    };
    for (const auto& c : cases) {
        Json document = parsed(fullRecord);
        document["id"] = c.id.toStdString();
        if (c.reads) {
            // An accepted id is kept exactly as stored, because the storage key is built from it.
            EXPECT_EQ(AgentTask::fromJson(document).id, c.id);
            continue;
        }
        // Caught by hand because the message is checked too, which EXPECT_THROW cannot do. An
        // exception of another type escapes the handler and fails the test.
        try {
            AgentTask::fromJson(document);
            // Reached when the read succeeded although it had to fail.
            ADD_FAILURE() << c.id.toStdString();
        } catch (const FormatException& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Task ID"));
        }
    }
}

// The status is not checked against a list when it is read: "done", which is no status a task here
// is given, loads without a fault and counts as resumable. Resuming is refused for "completed"
// alone, so a "running" row left in the store can be taken up again.
TEST(AgentTask, StatusesAreReadAsTheyStandAndOnlyCompletedEndsATask) {
    for (const auto& [status, resumable] :
         std::vector<std::pair<const char*, bool>>{{"paused", true},
                                                   {"running", true},
                                                   {"failed", true},
                                                   {"done", true},
                                                   {"completed", false}}) {
        Json document = parsed(fullRecord);
        document["status"] = status;
        EXPECT_EQ(AgentTask::fromJson(document).canResume(), resumable) << status;
    }
}

// Text that is not valid Unicode must neither make the dump fail nor produce a row that cannot be
// read back. Each broken unit is replaced by U+FFFD, the bytes EF BF BD, and the text around it
// stays.
TEST(AgentTask, BrokenTextIsWrittenReadableAndDeepDocumentsAreRefused) {
    SequenceUuids uuids;
    AgentTask task(fields(1, 1), uuids);
    // A high surrogate with no partner after it, as when a string is cut in the middle of an
    // emoji. The answer below has the opposite case, a low surrogate with none before it.
    task.goal = QStringLiteral("goal ") + QChar(0xD83D);
    task.answer = QChar(0xDC00) + QStringLiteral(" answer");
    // The byte 0xFF cannot occur in UTF-8. It is put straight into the JSON string, past any
    // conversion from QString, so the dump itself has to replace it.
    task.messages.push_back(Json{{"role", "user"}, {"content", std::string("bad \xff byte")}});
    const QByteArray text = json::dump(task.toJson());
    const Json written = parsed(text);
    EXPECT_EQ(written["goal"], "goal \xEF\xBF\xBD");
    EXPECT_EQ(written["answer"], "\xEF\xBF\xBD answer");
    EXPECT_EQ(written["messages"][0]["content"], "bad \xEF\xBF\xBD byte");
    EXPECT_NO_THROW(AgentTask::fromJson(written));

    // Nested far deeper than any task the agent writes: refused before anything is copied.
    Json deep = parsed(fullRecord);
    Json nested = Json::array();
    // Wraps the array in another one on every pass: [] becomes [[]], then [[[]]], up to 10001
    // levels. Moving instead of copying matters, since a copy on each pass would walk the whole
    // depth built so far.
    for (int i = 0; i < 10000; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(nested));
        nested = std::move(outer);
    }
    deep["messages"] = Json::array({Json{{"role", "user"}, {"content", std::move(nested)}}});
    // The content sits inside a well-formed message object, so the depth is what gets the record
    // refused, and as an ordinary TypeError instead of an exhausted stack.
    EXPECT_THROW(AgentTask::fromJson(deep), TypeError);
}

// Entries are compared as text, so a change in key order fails as well as a change in value. A
// request starts as "running" and a step as "pending", while a pending call carries the index of
// its step, here 2 and 0.
TEST(AgentEntries, WriteTheirKeysInTheStoredOrder) {
    ModelToolCall call{QStringLiteral("c1"), QStringLiteral("web_search"),
                       parsed(R"({"query":"a"})")};
    // The last field marks arguments that could not be used. The flag is written as argumentError
    // when it is true and left out otherwise, as the two pending entries show.
    ModelToolCall broken{QStringLiteral("c2"), QStringLiteral("read_page"), Json::object(), true};
    const std::pair<Json, const char*> cases[] = {
        {agentEntries::request(3, 8192, true),
         R"({"round":3,"output_limit":8192,"tools_enabled":true,"status":"running"})"},
        {agentEntries::step(call),
         R"({"name":"web_search","arguments":{"query":"a"},"status":"pending"})"},
        {agentEntries::pending(call, 2),
         R"({"id":"c1","name":"web_search","arguments":{"query":"a"},"step":2})"},
        {agentEntries::pending(broken, 0),
         R"({"id":"c2","name":"read_page","arguments":{},"argumentError":true,"step":0})"},
        {agentEntries::artifact(QStringLiteral("Report.md"), QStringLiteral("report.md"),
                                QStringLiteral("report-0123.md")),
         R"({"name":"Report.md","file":"report.md","source":"report-0123.md"})"},
        {agentEntries::goalMessage(QStringLiteral("写")), R"({"role":"user","content":"写"})"},
        {agentEntries::userMessage(QStringLiteral("shorter")),
         R"({"role":"user","content":"shorter"})"},
    };
    for (const auto& [entry, golden] : cases) {
        EXPECT_EQ(dumped(entry), golden);
    }
}

// These strings are keys of rows already stored, so changing the form would leave existing notes
// and tasks unfound. A note's key joins the task id, the file name and a number with colons.
TEST(AgentTask, NoteKeysHaveTheirStoredForm) {
    EXPECT_EQ(agentKeys::note(QStringLiteral("t"), QStringLiteral("a.md"), 4),
              QStringLiteral("agent_note:t:a.md:4"));
    EXPECT_EQ(agentKeys::task(QStringLiteral("t")), QStringLiteral("agent_task:t"));
}

// Chat 1 has three tasks for message 10 and one for message 11, so the result holds two entries
// keyed by user message. The rest of the rows must not show up in it.
TEST(AgentStore, ForTopicKeepsTheNewestTaskOfEachUserMessageOfThatChat) {
    TempChatStore temp;
    SequenceUuids uuids;
    // Takes the task by value and sets its creation time before dumping it, which lets each row
    // have a chosen age. Waiting for the write fixes the order of the rows, and the returned id
    // identifies the expected winner.
    const auto save = [&](AgentTask task, qint64 createdAt) {
        task.createdAt = createdAt;
        await(temp.store->saveSetting(task.storageKey(),
                                      QString::fromUtf8(json::dump(task.toJson()))));
        return task.id;
    };
    save(AgentTask(fields(1, 10), uuids), 100);
    // Written between the rows of time 100 and 150, so neither the first nor the last row written
    // can win by its position.
    const QString newest = save(AgentTask(fields(1, 10), uuids), 200);
    save(AgentTask(fields(1, 10), uuids), 150);
    const QString other = save(AgentTask(fields(1, 11), uuids), 100);
    // Later than all the rows of message 10, but with no user message there is no key to list it
    // under.
    save(AgentTask(fields(1, std::nullopt), uuids), 300);
    // The latest time of all, under the same message number in another chat; it must not displace
    // the task of chat 1.
    save(AgentTask(fields(2, 10), uuids), 400);
    // Has the prefix of a task row but is not valid JSON. It has to be skipped, so that one
    // damaged row does not hide the chat's other tasks.
    await(temp.store->saveSetting(QStringLiteral("agent_task:junk"), QStringLiteral("[")));

    const auto tasks = await(AgentStore(*temp.store).forTopic(1));
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks.at(10)->id, newest);
    EXPECT_EQ(tasks.at(11)->id, other);
}

// A new task is stamped with the clock's time when it is made, so the store can tell the newest
// of several tasks for one user message whatever order their rows were written in.
TEST(AgentStore, ANewTaskTakesTheClocksTimeSoTheNewestIsFound) {
    TempChatStore temp;
    SequenceUuids uuids;
    ManualClock clock;
    clock.setNowMs(2000);
    const AgentTask newer(fields(1, 10), uuids, clock);
    // The clock is set back, so the task built second is the older one. It is also saved second,
    // so picking the last row written would give the wrong task.
    clock.setNowMs(1000);
    const AgentTask older(fields(1, 10), uuids, clock);
    EXPECT_EQ(newer.createdAt, 2000);
    EXPECT_EQ(older.createdAt, 1000);
    for (const AgentTask* task : {&newer, &older}) {
        await(temp.store->saveSetting(task->storageKey(),
                                      QString::fromUtf8(json::dump(task->toJson()))));
    }
    const auto tasks = await(AgentStore(*temp.store).forTopic(1));
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks.at(10)->id, newer.id);
}

// The registry holds a plain pointer and does not keep the runner alive. The inner block exists to
// destroy the runner while it is still registered, without a call that clears the registry first.
TEST(AgentRunner, ActiveIsAProcessWideRegistry) {
    AgentRunnerRig rig;
    // Holds when no earlier test in the same process left a runner registered.
    EXPECT_EQ(AgentRunner::active(), nullptr);
    {
        std::shared_ptr<AgentRunner> runner = AgentRunner::create(rig.services());
        SequenceUuids uuids;
        runner->setTask(std::make_shared<AgentTask>(fields(1, 2), uuids));
        AgentRunner::setActive(runner.get());
        EXPECT_EQ(AgentRunner::active(), runner.get());
        EXPECT_EQ(AgentRunner::active()->task()->topicId, 1);
        // What an agent page hands back: the running task, whole through its stored form, and
        // no model switch unless the user asked for one.
        const AgentChatRequest back{.task = *runner->task()};
        EXPECT_FALSE(back.switchModel);
        const AgentTask carried = AgentTask::fromJson(back.task.toJson());
        EXPECT_EQ(carried.id, runner->task()->id);
        EXPECT_EQ(carried.topicId, 1);
        EXPECT_EQ(carried.userMessageId, 2);
        EXPECT_EQ(carried.protocol, ApiProtocol::anthropic);
    }
    // The runner went with the block above. A pointer left behind would dangle, and the next
    // caller of active() would use freed memory.
    EXPECT_EQ(AgentRunner::active(), nullptr); // a destroyed runner is never left active
}

} // namespace
