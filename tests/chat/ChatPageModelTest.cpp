/*
 * Checks the functions that derive what the chat page displays from a ChatHomeFields value: title,
 * project bar, retry, running reply and list revision. Each case fills in only the fields that
 * matter and leaves the rest at their defaults, so no store, server or event loop takes part. The
 * functions are called directly and their results compared with a table of expected values.
 */
#include "chat/ChatPageModel.h"

#include "support/EnglishTexts.h"
#include "support/Utf8.h"

#include <gtest/gtest.h>

namespace {

using testsupport::u;

// The model set here is "m1", which no expected title contains: the model in a title has to come
// from the chat or the draft, not from the service.
ProviderConfig titleService(qint64 id, const char* name) {
    ProviderConfig config;
    config.id = id;
    config.name = u(name);
    config.baseUrl = u("https://api.example.com/v1");
    config.model = u("m1");
    return config;
}

ChatTopic chat(qint64 id, std::optional<qint64> providerId, const char* model,
               std::optional<qint64> projectId = std::nullopt) {
    ChatTopic topic;
    topic.id = id;
    topic.title = u("Chat");
    topic.providerId = providerId;
    topic.model = u(model);
    topic.projectId = projectId;
    return topic;
}

class ChatPageModelTest : public ::testing::Test {
protected:
    // Held for the length of each test, because fallbacks such as "Service deleted" and "Project"
    // are compared as English words.
    EnglishTexts texts;
};

TEST_F(ChatPageModelTest, TheTitleNamesServiceAndModelOnceBothAreKnown) {
    struct Case {
        const char* name;
        std::optional<ChatTopic> topic;
        std::optional<qint64> draftProvider;
        std::optional<QString> draftModel;
        QString title;
        // Whether the title carries a service name of its own, besides the combined text. It is
        // missing for a deleted service even though the text is filled in.
        bool badge;
        bool list;
    };
    // A draft needs both halves: service 1 alone or "m2" alone gives the app name, and together
    // they give "Main · m2". An existing chat always has a title of its own: service 9 is not
    // among the loaded services, so its name is replaced while the model "m3" and the list stay.
    const std::vector<Case> cases = {
        {"nothing", std::nullopt, std::nullopt, std::nullopt, u("Tavrine"), false, false},
        {"draft with service only", std::nullopt, 1, std::nullopt, u("Tavrine"), false, false},
        {"draft with model only", std::nullopt, std::nullopt, u("m2"), u("Tavrine"), false, false},
        {"complete draft", std::nullopt, 1, u("m2"), u("Main · m2"), true, true},
        {"chat", chat(5, 1, "m3"), std::nullopt, std::nullopt, u("Main · m3"), true, true},
        {"chat of a deleted service", chat(5, 9, "m3"), std::nullopt, std::nullopt,
         u("Service deleted · m3"), false, true},
        {"chat whose service row is gone", chat(5, std::nullopt, "m3"), std::nullopt, std::nullopt,
         u("Service deleted · m3"), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatHomeFields fields;
        fields.providers = {titleService(1, "Main")};
        fields.currentTopic = c.topic;
        fields.draftProviderId = c.draftProvider;
        fields.draftModel = c.draftModel;
        const ChatPageTitle title = chatPageTitle(fields);
        EXPECT_EQ(title.text, c.title);
        EXPECT_EQ(title.providerName.has_value(), c.badge);
        EXPECT_EQ(chatShowsList(fields), c.list);
    }
}

TEST_F(ChatPageModelTest, TheProjectBarFallsBackAndIsDisabledWhileASendOrReplyRuns) {
    ChatProject garden;
    garden.id = 3;
    garden.name = u("Garden");
    struct Case {
        const char* name;
        std::optional<qint64> project;
        bool sending;
        bool replying;
        std::optional<QString> shown;
        bool enabled;
    };
    // Project 4 is not loaded, so the bar shows the general word instead of vanishing; only a chat
    // without a project has no bar name. Either flag alone is enough to disable the bar, and
    // neither changes the name.
    const std::vector<Case> cases = {
        {"no project", std::nullopt, false, false, std::nullopt, true},
        {"known project", 3, false, false, u("Garden"), true},
        {"missing project", 4, false, false, u("Project"), true},
        {"sending", 3, true, false, u("Garden"), false},
        {"replying", 3, false, true, u("Garden"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatHomeFields fields;
        fields.projects = {garden};
        fields.currentTopic = chat(1, 1, "m", c.project);
        fields.sending = c.sending;
        fields.replying = c.replying;
        EXPECT_EQ(chatProjectBarName(fields), c.shown);
        EXPECT_EQ(chatProjectBarEnabled(fields), c.enabled);
    }
    // The loop always shows a chat. Here none is shown, so the name has to come from the draft's
    // project.
    ChatHomeFields draft;
    draft.projects = {garden};
    draft.draftProjectId = 3;
    EXPECT_EQ(chatProjectBarName(draft), u("Garden"));
}

TEST_F(ChatPageModelTest, RetryIsOfferedWhenTheLastMessageIsTheUsers) {
    ChatMessage user;
    user.role = u("user");
    ChatMessage reply;
    reply.role = u("assistant");
    struct Case {
        std::vector<ChatMessage> messages;
        bool canRetry;
    };
    // Only the role of the last message counts: {reply, user} allows a retry and {user, reply}
    // does not, though both hold the same messages. An empty chat has nothing to retry.
    for (const Case& c : {Case{{}, false}, Case{{user}, true}, Case{{user, reply}, false},
                          Case{{reply, user}, true}}) {
        ChatHomeFields fields;
        fields.messages = c.messages;
        EXPECT_EQ(chatCanRetry(fields), c.canRetry) << c.messages.size();
    }
}

TEST_F(ChatPageModelTest, AReplyRunsHereOnlyForTheChatShown) {
    struct Case {
        bool replying;
        std::optional<qint64> replyingTopic;
        std::optional<qint64> shown;
        bool here;
    };
    // The third case has matching ids but no reply running, so a leftover topic id alone must not
    // count. The last has a reply running while no chat is shown.
    for (const Case& c : {Case{true, 1, 1, true}, Case{true, 2, 1, false}, Case{false, 1, 1, false},
                          Case{true, 1, std::nullopt, false}}) {
        ChatHomeFields fields;
        fields.replying = c.replying;
        fields.replyingTopicId = c.replyingTopic;
        if (c.shown) {
            fields.currentTopic = chat(*c.shown, 1, "m");
        }
        EXPECT_EQ(chatReplyRunsHere(fields), c.here);
    }
}

TEST_F(ChatPageModelTest, TheListRevisionFollowsEveryFieldTheListShows) {
    const std::vector<ChatTopic> base = {chat(1, 1, "m"), chat(2, 1, "m")};
    const int revision = chatListRevision(base);
    // Equal input must give an equal revision; otherwise the differences checked below would prove
    // nothing.
    EXPECT_EQ(chatListRevision(base), revision);
    // Six copies with one change each, so the index printed on failure tells which field the
    // revision misses.
    std::vector<std::vector<ChatTopic>> changed(6, base);
    changed[0][0].title = u("Other");
    changed[1][0].projectId = 4;
    changed[2][0].pinnedAt = 10;
    changed[3][0].updatedAt = 11;
    changed[4][0].id = 7;
    // The same two chats in the other order: the revision has to depend on position too, not just
    // on content.
    changed[5] = {base[1], base[0]};
    for (std::size_t i = 0; i < changed.size(); ++i) {
        EXPECT_NE(chatListRevision(changed[i]), revision) << i;
    }
}

} // namespace
