/*
 * Checks what chatBusyPolicy answers for an operation and a set of raised flags: allowed, a silent
 * refusal, or a refusal with a notice. table() lists for each operation the flags that refuse it,
 * and the first test raises every flag alone against every row, so a flag left out of a row is
 * asserted to allow the operation. The two later tests raise flags in pairs, where one flag lifts
 * or outranks another, which the table cannot express.
 */
#include "chat/ChatBusyPolicy.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace {

using B = ChatBusy;
using Op = ChatOperation;

const ChatRefusal silent = ChatRefusal::silent();
const ChatRefusal stopFirst =
    ChatRefusal::notice(QStringLiteral("i18n.stop_the_current_response_before"));

// Gives each flag the same refusal, and returns a plain vector so that table() can still append
// flags that refuse in another way.
std::vector<std::pair<B, ChatRefusal>> silentFor(std::initializer_list<B> flags) {
    std::vector<std::pair<B, ChatRefusal>> rows;
    for (B flag : flags) {
        rows.emplace_back(flag, silent);
    }
    return rows;
}

std::vector<std::pair<B, ChatRefusal>> stopFirstFor(std::initializer_list<B> flags) {
    std::vector<std::pair<B, ChatRefusal>> rows;
    for (B flag : flags) {
        rows.emplace_back(flag, stopFirst);
    }
    return rows;
}

// One operation's expectations; name serves only the failure messages.
struct Row {
    Op operation;
    const char* name;
    // The flags that refuse the operation when raised alone; every other flag allows it.
    std::vector<std::pair<B, ChatRefusal>> refused;
};

std::vector<Row> table() {
    // send, retry and reveal mix silent refusals with a notice, so they are built ahead of the
    // list and completed one flag at a time. The other rows have a single kind of refusal and are
    // written in place.
    auto send = silentFor({B::draftNotReady, B::switching, B::attaching, B::sending, B::replying,
                           B::isRecording, B::transcribing});
    // Of the flags that stop a send, this is the only one the user is told about.
    send.emplace_back(B::agentRunActive, ChatRefusal::notice(QStringLiteral("i18n.agent_busy")));
    auto reveal = stopFirstFor({B::replying, B::sending, B::attaching});
    auto retry = silentFor({B::noChatShown, B::sending, B::switching});
    retry.emplace_back(B::replying, stopFirst);
    reveal.emplace_back(B::switching, silent);
    return {
        {Op::send, "send", send},
        {Op::retry, "retry", retry},
        {Op::resumeAgent, "resume agent", silentFor({B::replying, B::sending})},
        {Op::switchChat, "switch chat", silentFor({B::switching, B::attaching, B::sending})},
        {Op::revealMessage, "reveal message", reveal},
        {Op::newChat, "new chat", silentFor({B::switching, B::attaching, B::sending})},
        {Op::draftToProject, "draft to project", silentFor({B::switching})},
        {Op::draftChanged, "draft changed", silentFor({B::draftNotReady, B::switching})},
        {Op::pickAttachment, "pick attachment",
         silentFor({B::draftNotReady, B::switching, B::attaching, B::replying, B::sending,
                    B::isRecording, B::transcribing})},
        {Op::dropFiles, "drop files",
         silentFor({B::draftNotReady, B::switching, B::attaching, B::replying, B::sending,
                    B::isRecording, B::transcribing, B::initialLoading, B::pageAboveChat,
                    B::pageAboveMain})},
        {Op::importShare, "import share",
         silentFor({B::initialLoading, B::draftNotReady, B::switching, B::attaching, B::replying,
                    B::sending, B::isRecording, B::transcribing, B::importingShare, B::inBackground,
                    B::pageAboveChat})},
        {Op::assignProject, "assign project",
         silentFor({B::initialLoading, B::sending, B::replying, B::attaching, B::isRecording,
                    B::transcribing})},
        {Op::chooseProjects, "choose projects",
         stopFirstFor({B::attaching, B::sending, B::replying, B::isRecording, B::transcribing})},
        {Op::changeModel, "change model", stopFirstFor({B::replying, B::sending, B::attaching})},
        {Op::voiceDown, "voice down",
         silentFor({B::voicePressActive, B::recordingStarting, B::isRecording, B::transcribing,
                    B::replying, B::sending})},
        {Op::toggleVoiceMode, "toggle voice mode",
         silentFor({B::isRecording, B::voicePressActive})},
        {Op::watchReload, "watch reload", silentFor({B::replying, B::sending})},
        {Op::scheduleMemory, "schedule memory",
         silentFor({B::replying, B::sending, B::watchProcessing})},
        {Op::changeSearch, "change search",
         silentFor({B::replying, B::sending, B::isRecording, B::transcribing})},
        {Op::dropTarget, "drop target",
         silentFor({B::initialLoading, B::draftNotReady, B::switching, B::attaching, B::replying,
                    B::sending, B::isRecording, B::transcribing, B::pageAboveMain})},
        {Op::removeAttachment, "remove attachment",
         silentFor({B::sending, B::switching, B::attaching, B::draftNotReady})},
    };
}

} // namespace

TEST(ChatBusyPolicy, EachOperationAgainstEachFlagRaisedAlone) {
    const std::vector<Row> rows = table();
    // Relies on removeAttachment being the last operation and on the values running from zero
    // without gaps. An operation added behind it needs this line changed as well, because the old
    // sum would still match the old table.
    EXPECT_EQ(rows.size(), std::size_t(Op::removeAttachment) + 1) << "every operation has a row";
    for (const Row& row : rows) {
        EXPECT_TRUE(chatBusyPolicy(row.operation, {}).allowed()) << row.name << " when idle";
        // A map keeps the first pair of a flag listed twice, so a row should name each flag once.
        const std::map<B, ChatRefusal> refused(row.refused.begin(), row.refused.end());
        // Casting the index reaches every flag only while their values run from 0 to chatBusyCount
        // - 1. The messages below print that index, not the flag's name.
        for (int i = 0; i < chatBusyCount; ++i) {
            const B flag = B(i);
            const auto expected = refused.find(flag);
            const ChatRefusal outcome = chatBusyPolicy(row.operation, {flag});
            if (expected == refused.end()) {
                EXPECT_TRUE(outcome.allowed()) << row.name << ", flag " << i;
            } else {
                EXPECT_EQ(outcome, expected->second) << row.name << ", flag " << i;
            }
        }
    }
}

// Shows that refusals do not simply add up: sending alone refuses both operations, yet sending
// together with replying allows them. A policy that refused as soon as one raised flag refuses
// would pass the table and fail here.
TEST(ChatBusyPolicy, ASwitchAndANewChatMayCutIntoAReplyButNotIntoTheSendBeforeIt) {
    for (Op operation : {Op::switchChat, Op::newChat}) {
        EXPECT_TRUE(chatBusyPolicy(operation, {B::sending, B::replying}).allowed());
        EXPECT_TRUE(chatBusyPolicy(operation, {B::replying}).allowed());
        EXPECT_EQ(chatBusyPolicy(operation, {B::sending}), silent);
    }
}

// When two raised flags both refuse, the silent refusal must win over the notice. Alone,
// agentRunActive gives send its agent_busy notice and replying gives revealMessage the stop-first
// notice; adding replying to the one and switching to the other silences both.
TEST(ChatBusyPolicy, ASendThatCannotStartAnywayNeverTellsOfABusyAgent) {
    EXPECT_EQ(chatBusyPolicy(Op::send, {B::agentRunActive, B::replying}), silent);
    EXPECT_EQ(chatBusyPolicy(Op::revealMessage, {B::switching, B::replying}), silent);
}
