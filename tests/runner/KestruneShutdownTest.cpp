// The real program under a virtual X server of its own, closed as a user closes its window (the
// window manager's WM_DELETE_WINDOW) while a reply still streams and the text typed last still
// waits for its debounced save: after the process has exited, its store holds both.
#include "agent/AgentStore.h"
#include "chat/ChatDraft.h"
#include "core/ChatStore.h"
#include "core/ReplyRecovery.h"
#include "core/SettingsKeys.h"
#include "core/Sqlite.h"
#include "platform/KeychainSecretStore.h"
#include "support/ApiFixtures.h"
#include "support/Async.h"
#include "support/LoopbackServer.h"
#include "support/SecretService.h"
#include "support/Utf8.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <csignal>
#include <cstring>

#include <signal.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

using testsupport::u;

// Every wait is for something the test can see, with room for a loaded machine.
constexpr int deadlineMs = 60'000;
// The composer's field lies this far above the window's lower edge; with the agent switched on,
// the agent's line runs below it.
constexpr int composerFieldRise = 22;
constexpr int agentComposerFieldRise = 45;

bool waitWithin(int ms, const std::function<bool()>& condition) {
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

bool waitFor(const std::function<bool()>& condition) {
    return waitWithin(deadlineMs, condition);
}

// Xvfb on a display number it chooses itself and writes to its standard output once it takes
// connections.
class VirtualDisplay final {
public:
    VirtualDisplay() {
        server_.start(u("Xvfb"), {u("-displayfd"), u("1"), u("-screen"), u("0"), u("1280x900x24"),
                                  u("-nolisten"), u("tcp")});
        const QDeadlineTimer deadline(deadlineMs);
        QByteArray written;
        while (!written.contains('\n') && !deadline.hasExpired() &&
               server_.state() != QProcess::NotRunning) {
            server_.waitForReadyRead(200);
            written += server_.readAllStandardOutput();
        }
        bool number = false;
        const int display = written.trimmed().toInt(&number);
        if (number) {
            name_ = u(":%1").arg(display);
        }
    }
    ~VirtualDisplay() {
        server_.terminate();
        server_.waitForFinished(10'000);
    }
    // Empty when the server did not start.
    const QString& name() const { return name_; }

private:
    QProcess server_;
    QString name_;
};

// What a window manager sends when the user closes a window.
bool sendDeleteWindow(const QString& display, xcb_window_t window) {
    xcb_connection_t* connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> owned(connection,
                                                                               &xcb_disconnect);
    if (xcb_connection_has_error(connection) != 0) {
        return false;
    }
    const auto atom = [connection](const char* name) -> xcb_atom_t {
        const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name);
        const std::unique_ptr<xcb_intern_atom_reply_t, void (*)(void*)> reply(
            xcb_intern_atom_reply(connection, cookie, nullptr), &free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    if (event.type == XCB_ATOM_NONE || event.data.data32[0] == XCB_ATOM_NONE) {
        return false;
    }
    const xcb_void_cookie_t sent = xcb_send_event_checked(
        connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    const std::unique_ptr<xcb_generic_error_t, void (*)(void*)> error(
        xcb_request_check(connection, sent), &free);
    return error == nullptr;
}

class KestruneShutdownTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The program keeps keys under its own service name: only the throw-away keyring of
        // scripts/with-keyring.sh may receive one, never the user's own.
        if (!testsupport::haveSecretService() ||
            qEnvironmentVariableIsEmpty("TAVRINE_KEYRING_SESSION")) {
            GTEST_SKIP() << testsupport::noSecretService;
        }
        if (display.name().isEmpty()) {
            GTEST_SKIP() << "Xvfb did not start (scripts/setup.sh installs it)";
        }
        environment.insert(u("DISPLAY"), display.name());
        environment.insert(u("QT_QPA_PLATFORM"), u("xcb"));
        environment.insert(u("HOME"), home.path());
        environment.insert(u("XDG_DATA_HOME"), home.filePath(u("data")));
        environment.insert(u("XDG_CONFIG_HOME"), home.filePath(u("config")));
        environment.insert(u("XDG_CACHE_HOME"), home.filePath(u("cache")));
        // The X keyboard library hands strndup a buffer without a terminating NUL (see
        // tests/runner/xclip_clipboard.sh).
        environment.insert(u("ASAN_OPTIONS"),
                           environment.value(u("ASAN_OPTIONS")) + u(":strict_string_checks=0"));
    }
    void TearDown() override {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(10'000);
        }
    }

    // The program's own data folder under the profile's XDG_DATA_HOME.
    QString supportFolder() const { return home.filePath(u("data/Tavrine")); }
    QString databasePath() const {
        return QDir(supportFolder()).filePath(u("databases/model_chat.db"));
    }

    // Runs xdotool to its end on the virtual display; its standard output.
    QByteArray xdotool(const QStringList& arguments) {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(u("xdotool"), arguments);
        if (!tool.waitForFinished(deadlineMs)) {
            tool.kill();
            tool.waitForFinished();
            ADD_FAILURE() << "xdotool " << arguments.join(u' ').toStdString() << " never ended";
            return {};
        }
        return tool.readAllStandardOutput();
    }
    void type(const QString& text) { xdotool({u("type"), u("--delay"), u("15"), text}); }
    // A click into the composer's field, which runs along the window's foot.
    void clickComposer(xcb_window_t window) {
        const QString id = QString::number(window);
        const QString geometry = QString::fromLatin1(xdotool({u("getwindowgeometry"), id}));
        const QRegularExpressionMatch size =
            QRegularExpression(u("Geometry: (\\d+)x(\\d+)")).match(geometry);
        ASSERT_TRUE(size.hasMatch()) << geometry.toStdString();
        const int width = size.captured(1).toInt();
        const int height = size.captured(2).toInt();
        xdotool({u("mousemove"), u("--window"), id, QString::number(width / 2),
                 QString::number(height - fieldRise), u("click"), u("1")});
    }

    // A settings row as the program last committed it, read over a connection of the test's.
    std::optional<QString> storedSetting(const QString& key) const {
        if (!QFileInfo::exists(databasePath())) {
            return std::nullopt;
        }
        try {
            SqliteConnection connection(databasePath(), SqliteConnection::Mode::readOnly);
            connection.setBusyTimeout(5000);
            return connection.queryText("SELECT value FROM settings WHERE key = ?", key);
        } catch (const std::exception&) {
            return std::nullopt; // the program is creating the file
        }
    }
    std::optional<qint64> storedChat() const {
        try {
            SqliteConnection connection(databasePath(), SqliteConnection::Mode::readOnly);
            connection.setBusyTimeout(5000);
            return connection.queryInt64("SELECT id FROM topics ORDER BY id LIMIT 1");
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    // The composer's text as its debounced save stored it.
    bool draftStored(const QString& key, const QString& text) const {
        return ChatDraft::decode(storedSetting(key)).text == text;
    }

    // The assistant's reply in the chat as the program last committed it.
    std::optional<QString> storedReply(qint64 chat) const {
        try {
            SqliteConnection connection(databasePath(), SqliteConnection::Mode::readOnly);
            connection.setBusyTimeout(5000);
            return connection.queryText(
                "SELECT content FROM messages WHERE topic_id = ? AND role = 'assistant'", chat);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // The profile's one model service, at the loopback server, with its key in the session's
    // Secret Service as the program keeps it; the agent switched on when asked.
    void storeLoopbackService(bool agentOn) {
        ChatStore store(supportFolder());
        store.setSecretStore(std::make_shared<KeychainSecretStore>());
        ProviderConfig service;
        service.name = u("Loopback");
        service.baseUrl = QString::fromLatin1(server.url("/v1"));
        service.model = u("m1");
        (void)await(store.saveProvider(service, u("sk-shutdown")));
        if (agentOn) {
            await(store.saveSetting(settingsKeys::agentEnabled, u("1")));
        }
    }
    // That service's reply: the words, then nothing until the program leaves.
    void serveStalledReply(const QString& words) {
        storeLoopbackService(false);
        testsupport::Reply reply;
        reply.status(200).header("Content-Type", "text/event-stream");
        reply.body("data: " + testsupport::openAiDelta(words) + "\n\n").stall();
        server.route("/v1/chat/completions", reply);
    }
    // The same with the agent switched on: the service's first tool turn gets nothing back
    // until the program leaves.
    void serveStalledAgentTurn() {
        storeLoopbackService(true);
        testsupport::Reply reply;
        reply.status(200).header("Content-Type", "application/json").stall();
        server.route("/v1/chat/completions", reply);
        fieldRise = agentComposerFieldRise;
    }
    // The stored agent task's status and its last request entry's, as last committed.
    std::optional<std::pair<QString, QString>> storedTaskState() const {
        try {
            SqliteConnection connection(databasePath(), SqliteConnection::Mode::readOnly);
            connection.setBusyTimeout(5000);
            const std::optional<QString> row = connection.queryText(
                "SELECT value FROM settings WHERE key LIKE 'agent_task:%' LIMIT 1");
            if (!row) {
                return std::nullopt;
            }
            const std::optional<Json> parsed = json::parse(row->toUtf8());
            if (!parsed) {
                return std::nullopt;
            }
            const Json& task = *parsed;
            const Json& requests = task.at("requests");
            const QString request =
                requests.empty()
                    ? QString()
                    : QString::fromStdString(requests.back().at("status").get<std::string>());
            return std::pair(QString::fromStdString(task.at("status").get<std::string>()), request);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    // Starts the program on the profile; its main window once shown.
    std::optional<xcb_window_t> startProgram() {
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QString::fromUtf8(TAVRINE_KESTRUNE), {});
        if (!program.waitForStarted(deadlineMs)) {
            return std::nullopt;
        }
        const QByteArray found =
            xdotool({u("search"), u("--sync"), u("--onlyvisible"), u("--name"), u("^Tavrine$")});
        bool parsed = false;
        const xcb_window_t window = found.split('\n').value(0).trimmed().toUInt(&parsed);
        return parsed ? std::optional(window) : std::nullopt;
    }
    // Sends the question from the new chat's composer; the stored chat's id once the service
    // has begun its reply.
    std::optional<qint64> ask(xcb_window_t window, const QString& question) {
        // The composer takes the question once the chat is shown, which its draft save tells;
        // keys that came before are typed again into a cleared field.
        const QString newDraft = settingsKeys::chatDraftNew(0);
        bool taken = false;
        for (int attempt = 0; attempt < 6 && !taken; ++attempt) {
            clickComposer(window);
            type(question);
            taken = waitWithin(10'000, [&] { return draftStored(newDraft, question); });
            if (!taken) {
                xdotool({u("key"), u("ctrl+a"), u("BackSpace")});
            }
        }
        if (!taken) {
            ADD_FAILURE() << "the composer never took the question";
            return std::nullopt;
        }
        // Enter in the composer sends on the desktop.
        const int stalls = server.stallsBegun();
        xdotool({u("key"), u("Return")});
        if (!waitFor([&] { return server.stallsBegun() == stalls + 1; })) {
            ADD_FAILURE() << "the question never reached the service";
            return std::nullopt;
        }
        const QList<testsupport::RecordedRequest> requests = server.requests();
        EXPECT_TRUE(!requests.isEmpty() && requests.back().body.contains(question.toUtf8()));
        std::optional<qint64> chat;
        EXPECT_TRUE(waitFor([&] { return (chat = storedChat()).has_value(); }));
        return chat;
    }

    VirtualDisplay display;
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    testsupport::LoopbackServer server;
    QProcess program;
    int fieldRise = composerFieldRise;
};

} // namespace

TEST_F(KestruneShutdownTest, ClosingTheWindowMidReplyStoresThePartialReplyAndTheLatestDraft) {
    serveStalledReply(u("The answer so far"));
    const std::optional<xcb_window_t> window = startProgram();
    ASSERT_TRUE(window) << "the main window never showed";
    const QString question = u("What is kept when the window closes?");
    const std::optional<qint64> chat = ask(*window, question);
    ASSERT_TRUE(chat);
    const QString draftKey = settingsKeys::chatDraftTopic(*chat);

    // Back in the field, text typed during the reply is saved after its pause; the program has
    // read the streamed words by then, as they were with it before the typing began.
    clickComposer(*window);
    type(u("typed during the reply"));
    ASSERT_TRUE(waitFor([&] { return draftStored(draftKey, u("typed during the reply")); }))
        << "the composer did not take text during the reply";
    // The last words still wait for their pause when the window closes, which follows the keys
    // through the X server; were the pause to pass first, the stored draft would be the same.
    type(u(", and closed"));
    ASSERT_TRUE(sendDeleteWindow(display.name(), *window));
    ASSERT_TRUE(program.waitForFinished(deadlineMs)) << "the program did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    ChatStore store(supportFolder());
    const std::vector<ChatMessage> messages = await(store.messages(*chat));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].content, question);
    EXPECT_FALSE(messages[1].isUser());
    EXPECT_EQ(messages[1].content, u("The answer so far"));
    EXPECT_TRUE(messages[1].firstTokenMs);
    ASSERT_TRUE(messages[1].totalMs);
    EXPECT_GE(*messages[1].totalMs, messages[1].firstTokenMs.value_or(0));
    const std::optional<QString> draft = await(store.setting(draftKey));
    EXPECT_EQ(ChatDraft::decode(draft).text, u("typed during the reply, and closed"));
}

namespace {

// The signals a session ends a program with: a logout or a shutdown, a closed terminal,
// Ctrl+C.
class KestruneSignalTest : public KestruneShutdownTest,
                           public ::testing::WithParamInterface<int> {};

} // namespace

TEST_P(KestruneSignalTest, ASessionsSignalMidReplyEndsTheProgramAsAQuitThatStoresThePartialReply) {
    serveStalledReply(u("Words before the signal"));
    const std::optional<xcb_window_t> window = startProgram();
    ASSERT_TRUE(window) << "the main window never showed";
    const std::optional<qint64> chat = ask(*window, u("What is kept at a logout?"));
    ASSERT_TRUE(chat);
    // The stall begins once the words are sent, not once the program has read them; the text
    // it keeps for a crash shows that it has.
    ASSERT_TRUE(waitFor([&] {
        return storedSetting(replyRecovery::key(*chat))
            .value_or(QString())
            .contains(u("Words before the signal"));
    })) << "the streamed text never reached the program";

    ASSERT_EQ(::kill(pid_t(program.processId()), GetParam()), 0);
    ASSERT_TRUE(program.waitForFinished(deadlineMs)) << "the program did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(storedReply(*chat), u("Words before the signal"));
}

INSTANTIATE_TEST_SUITE_P(SessionSignals, KestruneSignalTest,
                         ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

TEST_F(KestruneShutdownTest, AReplyCutOffByAKillIsTheChatsStoredReplyAfterTheNextStart) {
    const QString marker = u("the marker that came before the kill");
    serveStalledReply(marker);
    const std::optional<xcb_window_t> window = startProgram();
    ASSERT_TRUE(window) << "the main window never showed";
    const std::optional<qint64> chat = ask(*window, u("What survives a crash?"));
    ASSERT_TRUE(chat);
    // The text has passed the marker once the program has kept it for a crash.
    ASSERT_TRUE(waitFor([&] {
        return storedSetting(replyRecovery::key(*chat)).value_or(QString()).contains(marker);
    })) << "the streamed text was never kept";
    program.kill(); // SIGKILL: nothing of the program runs any more
    ASSERT_TRUE(program.waitForFinished(deadlineMs));
    EXPECT_EQ(storedReply(*chat), std::nullopt);

    ASSERT_TRUE(startProgram()) << "the main window never showed after the kill";
    EXPECT_TRUE(waitFor([&] { return storedReply(*chat).has_value(); }))
        << "the next start did not store the reply";
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(deadlineMs));
    EXPECT_EQ(program.exitCode(), 0);

    ChatStore store(supportFolder());
    const std::vector<ChatMessage> messages = await(store.messages(*chat));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].content, u("What survives a crash?"));
    EXPECT_FALSE(messages[1].isUser());
    EXPECT_TRUE(messages[1].content.contains(marker));
    EXPECT_TRUE(messages[1].firstTokenMs);
    EXPECT_TRUE(messages[1].totalMs);
    EXPECT_EQ(await(store.setting(replyRecovery::key(*chat))), std::nullopt);
}

TEST_F(KestruneShutdownTest, ClosingTheWindowMidAgentRunLeavesTheTaskAsLastSavedAndNoOwnReply) {
    serveStalledAgentTurn();
    const std::optional<xcb_window_t> window = startProgram();
    ASSERT_TRUE(window) << "the main window never showed";
    const std::optional<qint64> chat = ask(*window, u("Plan the move, step by step"));
    ASSERT_TRUE(chat);
    ASSERT_TRUE(waitFor([&] { return storedTaskState() == std::pair(u("running"), u("running")); }))
        << "the task's running request was never saved";

    ASSERT_TRUE(sendDeleteWindow(display.name(), *window));
    ASSERT_TRUE(program.waitForFinished(deadlineMs)) << "the program did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    // The run's stop is saved if it lands before the exit; otherwise the row keeps the running
    // request it had, which the next start shows as interrupted.
    const std::optional<std::pair<QString, QString>> stored = storedTaskState();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->first == u("paused") || *stored == std::pair(u("running"), u("running")))
        << stored->first.toStdString() << " / " << stored->second.toStdString();
    // The chat stored nothing of its own: the agent writes its answer only once it has one.
    EXPECT_EQ(storedReply(*chat), std::nullopt);

    ChatStore store(supportFolder());
    AgentStore agents(store);
    const auto tasks = await(agents.forTopic(*chat));
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks.begin()->second->goal, u("Plan the move, step by step"));
}
