// The chat page in an offscreen window of 1280 x 800, each figure a ratio to a baseline measured
// in the same run: switching between two chats of 1,000 messages with a 10 KB draft each, from
// selectTopic to the first painted frame, against the switch's store work done bare in the same
// order plus the message list opened on that chat and the draft put in a plain text box; and typing
// at 60 characters a second for 10 s in a 1,000-message chat against the same typing in an empty
// one, with the draft writes counted and the stretches the UI thread was busy (99th percentile and
// maximum).
#include "api/ModelApiClient.h"
#include "chat/AttachmentImages.h"
#include "chat/ChatDraft.h"
#include "chat/ChatDraftBinding.h"
#include "chat/ChatHomeState.h"
#include "chat/ChatScrollController.h"
#include "chat/widgets/ChatComposer.h"
#include "chat/widgets/ChatMessageList.h"
#include "chat/widgets/ChatPage.h"
#include "chat/widgets/ComposerTextField.h"
#include "core/ChatStore.h"
#include "core/ModelPrompt.h"
#include "core/SettingsKeys.h"
#include "support/BareSqlite.h"
#include "support/ChatPageWorld.h"
#include "support/Check.h"
#include "support/Drive.h"
#include "support/EnglishTexts.h"
#include "support/ManualClock.h"
#include "support/UiStalls.h"
#include "support/ViewBenchMain.h"
#include "ui/AppRoutes.h"
#include "ui/WidgetPageHost.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int windowWidth = 1280;
constexpr int windowHeight = 800;
constexpr int messagesPerChat = 1000;
constexpr int draftBytes = 10 * 1024;

const char* replyText = R"(## Answer %1

A paragraph with **bold** words, a [link](https://example.com/%1) and `inline code`.

1. The first point
2. The second point

```cpp
int answer%1() {
    return %1;
}
```
)";

double msSince(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

// The UI thread's own processor time: what the switch spends there, without its waits for the
// database thread.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

QString draftOf(qint64 chat) {
    QString text = QStringLiteral("Draft of chat %1. ").arg(chat);
    while (text.size() < draftBytes) {
        text += QStringLiteral("A sentence of the unfinished question, ");
    }
    return text.left(draftBytes);
}

// The chat page over a real store file, with the manual clock for every timer and recording
// stand-ins for the window's other parts.
struct Screen {
    EnglishTexts texts;
    ManualClock clock;
    ChatPageWorld parts{clock};
    qint64 service = 0;
    ChatPage* page = nullptr;
    std::unique_ptr<PageStack> window;

    ChatStore& store() { return parts.store(); }

    Screen() {
        store().setClock(&clock);
        service =
            parts.addService(QStringLiteral("https://api.example.com/v1"), QStringLiteral("model"));
    }
    ~Screen() {
        window.reset();
        // The released controller's queued writes end before the store goes.
        parts.temp.reopen();
    }

    // A chat of `count` messages, questions and Markdown answers in turn, with a draft when
    // asked.
    qint64 addChat(int count, bool withDraft) {
        const qint64 provider = service;
        auto write = [count, provider](SqliteConnection& c) {
            c.exec("BEGIN");
            c.execute("INSERT INTO topics (title, provider_id, model, updated_at) "
                      "VALUES ('Long chat', ?, 'model', 1)",
                      provider);
            const qint64 topic = c.lastInsertRowId();
            auto row = c.prepare("INSERT INTO messages (topic_id, role, content, created_at, "
                                 "provider_id, provider_name, model_id, total_ms, output_tokens) "
                                 "VALUES (?, ?, ?, 1, ?, 'Service', 'model', 1234, 99)");
            for (int m = 0; m < count; ++m) {
                const bool user = m % 2 == 0;
                row.bindAll(topic, user ? "user" : "assistant",
                            user ? QStringLiteral("Question %1: how does this part work?").arg(m)
                                 : QString::fromUtf8(replyText).arg(m),
                            provider);
                row.run();
                row.reset();
            }
            c.exec("COMMIT");
            return topic;
        };
        const qint64 topic = parts.temp.query(write);
        if (withDraft) {
            drive(store().saveSetting(settingsKeys::chatDraftTopic(topic),
                                      ChatDraft{draftOf(topic), {}}.encode()));
        }
        return topic;
    }

    // Frames pass on the manual clock and the page paints.
    void frame() {
        clock.advance(ChatScrollController::frameMs);
        QApplication::processEvents();
    }

    void open() {
        bool ready = false;
        page = new ChatPage(parts.deps(clock, clock,
                                       [](const ProviderConfig& config, const QString& key) {
                                           return std::make_shared<ModelApiClient>(config, key);
                                       }),
                            [&ready] { ready = true; });
        window = std::make_unique<PageStack>(page);
        window->resize(windowWidth, windowHeight);
        window->show();
        while (!ready) {
            frame();
        }
    }

    ChatMessageList& list() const { return *page->list(); }
    bool atEnd() const { return list().maxScrollOffset() - list().scrollOffset() <= 1; }
};

// ---- Switching ----

// The switch's store work as plain SQLite on a connection of its own, statement for statement
// in the switch's order: the draft of the chat left written in its transaction, the messages
// and agent tasks of the chat shown, its draft, the memory switches and the last selection.
class BareSwitch {
public:
    explicit BareSwitch(const QString& path) {
        bareSqlite::check(
            sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE, nullptr), db_);
        sqlite3_busy_timeout(db_, 5000);
        prepare(messages_, "SELECT id, topic_id, created_at, provider_id, role, content, "
                           "provider_name, provider_preset_id, model_id, first_token_ms, total_ms, "
                           "input_tokens, output_tokens, search_sources, attachments, "
                           "knowledge_sources FROM messages WHERE topic_id = ? ORDER BY id");
        prepare(settingsGlob_, "SELECT value FROM settings WHERE key GLOB ? ORDER BY rowid");
        prepare(setting_, "SELECT value FROM settings WHERE key = ?");
        prepare(topicExists_, "SELECT 1 FROM topics WHERE id = ? LIMIT 1");
        prepare(put_, "INSERT INTO settings (key, value) VALUES (?, ?) "
                      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    }
    ~BareSwitch() {
        for (sqlite3_stmt* statement : {messages_, settingsGlob_, setting_, topicExists_, put_}) {
            sqlite3_finalize(statement);
        }
        sqlite3_close_v2(db_);
    }

    std::vector<ChatMessage> run(qint64 left, const std::string& leftDraft, qint64 shown) {
        bareSqlite::exec(db_, "BEGIN IMMEDIATE");
        (void)readSetting(std::string(settingsKeys::chatDraftEpoch.data()));
        sqlite3_bind_int64(topicExists_, 1, left);
        step(topicExists_);
        putSetting(key(settingsKeys::chatDraftTopic(left)), leftDraft);
        bareSqlite::exec(db_, "COMMIT");

        std::vector<ChatMessage> messages;
        sqlite3_bind_int64(messages_, 1, shown);
        while (sqlite3_step(messages_) == SQLITE_ROW) {
            ChatMessage m;
            m.id = sqlite3_column_int64(messages_, 0);
            m.role = QString::fromStdString(bareSqlite::text(messages_, 4));
            m.content = QString::fromStdString(bareSqlite::text(messages_, 5));
            m.providerName = QString::fromStdString(bareSqlite::text(messages_, 6));
            m.modelId = QString::fromStdString(bareSqlite::text(messages_, 8));
            // The integer columns the store checks, read as it reads them.
            (void)sqlite3_column_int64(messages_, 1);
            (void)sqlite3_column_int64(messages_, 2);
            (void)bareSqlite::optionalInt(messages_, 3);
            m.firstTokenMs = bareSqlite::optionalInt(messages_, 9);
            m.totalMs = bareSqlite::optionalInt(messages_, 10);
            m.inputTokens = bareSqlite::optionalInt(messages_, 11);
            m.outputTokens = bareSqlite::optionalInt(messages_, 12);
            messages.push_back(std::move(m));
        }
        sqlite3_reset(messages_);
        const std::string pattern(settingsKeys::agentTaskPattern.data());
        sqlite3_bind_text(settingsGlob_, 1, pattern.c_str(), int(pattern.size()), SQLITE_STATIC);
        while (sqlite3_step(settingsGlob_) == SQLITE_ROW) {
        }
        sqlite3_reset(settingsGlob_);

        expectTrue(readSetting(key(settingsKeys::chatDraftTopic(shown))).size() > draftBytes,
                   "the bare switch reads the draft");
        (void)readSetting(std::string(settingsKeys::memoryEnabled.data()));
        (void)readSetting(key(memoryTopicSetting(shown)));
        (void)readSetting(std::string(settingsKeys::memoryInGlobalPrompt.data()));

        bareSqlite::exec(db_, "BEGIN IMMEDIATE");
        const std::string selection = R"({"providerId":1,"model":"model"})";
        putSetting(std::string(settingsKeys::lastChatSelection.data()), selection);
        putSetting(std::string(settingsKeys::watchChatSelection.data()), selection);
        bareSqlite::exec(db_, "COMMIT");
        return messages;
    }

private:
    static std::string key(const QString& text) { return text.toStdString(); }
    void prepare(sqlite3_stmt*& statement, const char* sql) {
        bareSqlite::check(
            sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr), db_);
    }
    void step(sqlite3_stmt* statement) {
        bareSqlite::check(sqlite3_step(statement), db_);
        sqlite3_reset(statement);
    }
    std::string readSetting(const std::string& name) {
        sqlite3_bind_text(setting_, 1, name.c_str(), int(name.size()), SQLITE_STATIC);
        std::string value;
        if (sqlite3_step(setting_) == SQLITE_ROW) {
            value = bareSqlite::text(setting_, 0);
        }
        sqlite3_reset(setting_);
        return value;
    }
    void putSetting(const std::string& name, const std::string& value) {
        sqlite3_bind_text(put_, 1, name.c_str(), int(name.size()), SQLITE_STATIC);
        sqlite3_bind_text(put_, 2, value.c_str(), int(value.size()), SQLITE_STATIC);
        step(put_);
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* messages_ = nullptr;
    sqlite3_stmt* settingsGlob_ = nullptr;
    sqlite3_stmt* setting_ = nullptr;
    sqlite3_stmt* topicExists_ = nullptr;
    sqlite3_stmt* put_ = nullptr;
};

// The draft's text box of the baseline: a plain Qt text box of the composer field's size in a
// window of its own, which keeps it from one switch to the next as the page keeps its field.
struct BareDraftField {
    QPlainTextEdit edit;
    explicit BareDraftField(const Screen& screen) {
        const auto* field = screen.page->findChild<ComposerTextField*>();
        expectTrue(field != nullptr, "the page has a composer field");
        edit.setFrameShape(QFrame::NoFrame);
        edit.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        edit.setFont(field->font());
        edit.resize(field->size());
        edit.show();
    }
};

// The baseline: the bare store work, then the list opened at the chat's end and the chat's
// draft put in a text box, both painted once, as a chat is shown.
double bareSwitch(Screen& screen, BareSwitch& bare, BareDraftField& field, qint64 left,
                  qint64 shown) {
    const std::string leftDraft = ChatDraft{draftOf(left), {}}.encode().toStdString();
    const QString shownDraft = draftOf(shown);
    QElapsedTimer timer;
    timer.start();
    const std::vector<ChatMessage> messages = bare.run(left, leftDraft, shown);
    ChatMessageList list(MessageBubbleContext{[](ChatInfoField) { return true; },
                                              screen.parts.thumbnails.get(), nullptr});
    list.resize(windowWidth, windowHeight);
    list.setMessages(messages);
    list.show();
    list.setScrollOffset(list.maxScrollOffset());
    field.edit.setPlainText(shownDraft);
    list.repaint();
    field.edit.repaint();
    const double ms = msSince(timer);
    expectResult(messages.size(), std::size_t(messagesPerChat), "the bare switch reads the chat");
    expectTrue(list.bubbleFor(messages.back().id) != nullptr, "the last row is built");
    expectTrue(field.edit.document()->characterCount() > draftBytes, "the draft is in the box");
    return ms;
}

struct PageSwitch {
    double ms = 0;
    double uiCpuMs = 0;
};

// From selectTopic to the first painted frame of the chat shown.
PageSwitch pageSwitch(Screen& screen, qint64 shown) {
    const double cpuBefore = threadCpuMs();
    QElapsedTimer timer;
    timer.start();
    drive(screen.page->state().selectTopic(shown));
    // The list follows its end on the next frame.
    screen.clock.advance(ChatScrollController::frameMs);
    QCoreApplication::sendPostedEvents();
    screen.window->repaint();
    const PageSwitch measured{msSince(timer), threadCpuMs() - cpuBefore};
    const ChatHomeFields& f = screen.page->state().fields();
    expectTrue(f.shownTopicId() == shown, "the chat is shown");
    expectResult(f.messages.size(), std::size_t(messagesPerChat), "its messages are shown");
    expectTrue(f.composerText == draftOf(shown), "its draft is in the composer");
    expectTrue(screen.atEnd(), "the list shows its end");
    expectTrue(screen.list().bubbleFor(f.messages.back().id) != nullptr, "the last row is built");
    return measured;
}

void switchChats(benchmark::State& state) {
    Screen screen;
    const qint64 first = screen.addChat(messagesPerChat, true);
    const qint64 second = screen.addChat(messagesPerChat, true);
    screen.open();
    drive(screen.page->state().selectTopic(first));
    screen.frame();
    BareSwitch bare(screen.parts.temp.databasePath());
    BareDraftField field(screen);
    // Caches and fonts warmed on both sides before the figures.
    bareSwitch(screen, bare, field, first, second);
    pageSwitch(screen, second);
    pageSwitch(screen, first);
    double pageMs = 0;
    double pageCpuMs = 0;
    double bareMs = 0;
    double slowestPageMs = 0;
    qint64 shown = first;
    for (auto _ : state) {
        const qint64 next = shown == first ? second : first;
        bareMs += bareSwitch(screen, bare, field, shown, next);
        const PageSwitch measured = pageSwitch(screen, next);
        slowestPageMs = std::max(slowestPageMs, measured.ms);
        pageMs += measured.ms;
        pageCpuMs += measured.uiCpuMs;
        shown = next;
        state.SetIterationTime(measured.ms / 1000);
    }
    const double iterations = double(state.iterations());
    state.counters["page_ms"] = pageMs / iterations;
    state.counters["page_ui_cpu_ms"] = pageCpuMs / iterations;
    state.counters["bare_ms"] = bareMs / iterations;
    state.counters["slowest_page_ms"] = slowestPageMs;
    state.counters["ratio"] = pageMs / bareMs;
    state.counters["ui_cpu_ratio"] = pageCpuMs / bareMs;
}
BENCHMARK(switchChats)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// ---- Typing ----

struct Typing {
    double meanKeyMs = 0;
    UiStalls busy; // how long the UI thread was busy for each keystroke and each pause
    int draftWrites = 0;
    int pauses = 0;
};

constexpr int charactersPerSecond = 60;
constexpr int typingSeconds = 10;
// A pause longer than the save's debounce after every 120 characters (two seconds of typing).
constexpr int burstCharacters = 120;
constexpr int pauseMs = 500;

// Types `typingSeconds` at `charactersPerSecond` into the page's composer on the manual clock,
// pausing after each burst; each keystroke's handling and the frame it asks for are timed.
Typing typeInto(Screen& screen) {
    ComposerTextField* field = screen.page->composer()->textField();
    field->setFocus();
    const QString key = screen.page->state().drafts().draftKey();
    const auto stored = [&] { return ChatDraft::decode(drive(screen.store().setting(key))).text; };
    QString lastStored = stored();
    QString typed = screen.page->state().fields().composerText;
    Typing result;
    double totalKeyMs = 0;
    const int keystrokes = charactersPerSecond * typingSeconds;
    const qint64 startMs = screen.clock.nowMs();
    qint64 pausedMs = 0;
    for (int i = 0; i < keystrokes; ++i) {
        const QChar character = QLatin1Char(char('a' + i % 26));
        const int keyCode = Qt::Key_A + i % 26;
        const qint64 dueMs = startMs + pausedMs + qint64(i + 1) * 1000 / charactersPerSecond;
        QElapsedTimer busy;
        busy.start();
        // Time moves on to the keystroke: timers due meanwhile fire, as between two keys.
        screen.clock.advance(dueMs - screen.clock.nowMs());
        QKeyEvent press(QEvent::KeyPress, keyCode, Qt::NoModifier, character);
        QApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, keyCode, Qt::NoModifier, character);
        QApplication::sendEvent(field, &release);
        QApplication::processEvents();
        const double ms = msSince(busy);
        totalKeyMs += ms;
        result.busy.add(ms);
        typed += character;
        const bool pause = (i + 1) % burstCharacters == 0;
        if (pause) {
            QElapsedTimer waiting;
            waiting.start();
            screen.clock.advance(pauseMs);
            QApplication::processEvents();
            result.busy.add(msSince(waiting));
            pausedMs += pauseMs;
            ++result.pauses;
        }
        // Outside the figures: a write is a change of the stored draft, read once the writes
        // queued so far have ended.
        while (screen.page->state().draftStore().pending() > 0) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        const QString now = stored();
        if (now != lastStored) {
            ++result.draftWrites;
            expectTrue(pause, "a draft write comes only after a pause");
            expectTrue(now == typed, "the write stores what was typed before the pause");
            lastStored = now;
        }
    }
    expectTrue(screen.page->state().fields().composerText == typed, "the composer holds the text");
    result.meanKeyMs = totalKeyMs / keystrokes;
    return result;
}

void typeInChat(benchmark::State& state) {
    for (auto _ : state) {
        Screen empty;
        empty.open();
        Screen full;
        const qint64 chat = full.addChat(messagesPerChat, false);
        full.open();
        drive(full.page->state().selectTopic(chat));
        full.frame();
        const Typing inEmpty = typeInto(empty);
        const Typing inFull = typeInto(full);
        expectResult(inFull.draftWrites, inFull.pauses, "one draft write per pause");
        expectResult(inEmpty.draftWrites, inEmpty.pauses, "one draft write per pause");
        state.SetIterationTime(inFull.meanKeyMs / 1000);
        state.counters["key_ms_1000"] = inFull.meanKeyMs;
        state.counters["key_ms_empty"] = inEmpty.meanKeyMs;
        state.counters["key_ratio"] = inFull.meanKeyMs / inEmpty.meanKeyMs;
        inFull.busy.report(state, "busy_1000");
        state.counters["draft_writes_1000"] = inFull.draftWrites;
        state.counters["pauses"] = inFull.pauses;
    }
}
BENCHMARK(typeInChat)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    return runViewBenchmarks(argc, argv);
}
