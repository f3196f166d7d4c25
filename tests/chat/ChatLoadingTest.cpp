/*
 * Checks what loading the chat home leaves in its fields: at the first load, at reloads after rows
 * were deleted, damaged or blocked, and when a new chat first needs a service. Tests prepare rows
 * through the store or with plain SQL, run loadFirst or state->load(), and compare the fields with
 * what is stored. A reload reconciles the rows with the chat, filter and draft on show, so several
 * tests set those fields first. Typed text is saved after a delay on the manual clock, which a
 * test has to advance to see the write.
 */
#include "chat/ChatDraftBinding.h"
#include "chat/ChatHome.h"
#include "core/AttachmentStore.h"
#include "core/PageRequests.h"
#include "core/ServicePolicy.h"
#include "core/SettingsKeys.h"
#include "provider/ProviderScreenState.h"
#include "support/ChatHomeFixture.h"
#include "support/FakePageHost.h"
#include "support/ParkedDatabase.h"
#include "support/PlatformGuard.h"
#include "support/SpinUntil.h"
#include "support/TestStorefront.h"
#include "support/Utf8.h"
#include "ui/HostTextShown.h"

namespace {

using testsupport::u;

// Blocks the services of one model at sight.
class ModelBlockingPolicy final : public ServicePolicy {
public:
    explicit ModelBlockingPolicy(QString model)
        : model_(std::move(model)) {}
    // Matches by the model alone, so a test can block one of two services that share everything
    // else.
    bool blocks(const QString&, const QString& model, const QString&) const override {
        return model == model_;
    }
    // Lets every call pass, so the policy changes which services count as blocked without making
    // store calls fail.
    QCoro::Task<> requireAllowed(const QString&, const QString&, const QString&) override {
        co_return;
    }

private:
    QString model_;
};

class ChatLoadingTest : public ChatHomeFixture {
public:
    // Goes straight to the settings, so the state sees the text only when it next reads the draft
    // of that key.
    void storeDraft(const QString& key, const QString& text) {
        setSetting(key, ChatDraft{text, {}}.encode());
    }
};

} // namespace

TEST_F(ChatLoadingTest, TheFirstLoadWithoutServicesShowsAnEmptyDraftAndIsReadyOnce) {
    await(preferences->load());
    int ready = 0;
    {
        // The inner scope destroys the home before the last check of ready, so the count covers
        // the second load and the teardown as well.
        ChatHome home(deps(), lifecycleParts(), [&] { ++ready; });
        home.start();
        ASSERT_TRUE(spinUntil([&] { return !home.state().fields().initialLoading; }));
        // Waited for separately, since the loading flag and the ready call are two signals and
        // need not come in the same turn.
        ASSERT_TRUE(spinUntil([&] { return ready == 1; }));
        const ChatHomeFields& f = home.state().fields();
        EXPECT_FALSE(f.currentTopic);
        EXPECT_FALSE(f.draftProviderId);
        EXPECT_FALSE(f.draftModel);
        EXPECT_TRUE(f.draftReady);
        EXPECT_FALSE(f.errorText);
        // A second load must not report ready again.
        await(home.state().load());
    }
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(scroll.scrolls.front(), true) << "the first load scrolls with force";
}

TEST_F(ChatLoadingTest, AStoreFailureOnTheFirstLoadGivesItsCardAndStillEndsTheLaunch) {
    // The database still opens, but a query of the load fails, which is the failure this test
    // needs.
    auto drop = [](SqliteConnection& c) { c.execute("DROP TABLE projects"); };
    temp.query(drop);
    loadFirst();
    // Ready is reported after a failure too. Otherwise whatever waits for it at launch would wait
    // forever.
    EXPECT_EQ(readyCount, 1);
    EXPECT_FALSE(fields().initialLoading);
    ASSERT_TRUE(fields().errorText);
    // The detail inside the card is a translation key of its own, so the comparison is made on
    // keys and not on finished text.
    EXPECT_EQ(keyOrText(*fields().errorText),
              F(u("i18n.local_data_open_failed"), {T(u("i18n.local_data_error"))}));
    EXPECT_EQ(fields().errorAction, ChatErrorAction::none);
}

TEST_F(ChatLoadingTest, AChatShownByTheFirstLoadOffersTheRetryWhenItsReplyIsMissing) {
    (void)addService();
    const ProviderConfig service = await(store().providers()).front();
    // This chat gets a stored answer as its last message, while the next one ends with the user's
    // question. That difference decides whether the retry is offered.
    const qint64 answered = await(store().createTopicWithMessage(service, u("m1"), u("asked")));
    (void)await(store().addMessage(answered, u("assistant"), u("answer"), u("m1"), service));
    const qint64 unanswered = await(store().createTopicWithMessage(service, u("m1"), u("lost")));
    await(preferences->load());
    for (const auto& [chat, card] : {std::pair{answered, false}, std::pair{unanswered, true}}) {
        SCOPED_TRACE(card ? "unanswered" : "answered");
        // A new state in each round, so an error card from one chat cannot be taken for that of
        // the other.
        makeState();
        show(chat);
        ASSERT_TRUE(fields().currentTopic);
        ASSERT_EQ(fields().errorText.has_value(), card);
        if (card) {
            EXPECT_EQ(fields().errorText->text, u("i18n.reply_stopped"));
            EXPECT_EQ(fields().errorAction, ChatErrorAction::retry);
        }
    }
}

TEST_F(ChatLoadingTest, DamagedRowsGiveTheCardAndAreNeverRewritten) {
    (void)addService();
    const ProviderConfig service = await(store().providers()).front();
    const qint64 chat = await(store().createTopicWithMessage(service, u("m1"), u("hello")));
    const QString draftKey = chatDraftKey(chat);
    // Written with SQL because the store's own calls would encode valid JSON. The messages and the
    // draft of the same chat are both damaged.
    auto damage = [chat, draftKey](SqliteConnection& c) {
        c.execute("UPDATE messages SET attachments = '{not json' WHERE topic_id = ?", chat);
        c.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?, '[1,')", draftKey);
    };
    temp.query(damage);
    loadFirst();
    show(chat);
    ASSERT_TRUE(fields().errorText);
    EXPECT_EQ(fields().errorText->text, u("i18n.local_data_open_failed"));
    EXPECT_EQ(readyCount, 1);
    EXPECT_FALSE(fields().draftReady) << "the composer stays disabled";
    // A composer that does not hold its draft writes none: not after an edit, not at release.
    type(u("typing into a composer that holds no draft"));
    // Lets the save delay run out, so a save set off by the edit would happen now. The release
    // that follows is the other moment at which a draft could be written.
    clock.advance(ChatHomeState::draftSaveDelayMs);
    state->release();
    state.reset();
    // The damaged text must still be there character for character, so that nothing of the user's
    // data is lost by opening the chat.
    EXPECT_EQ(storedSetting(draftKey), u("[1,"));
    auto attachments = [chat](SqliteConnection& c) {
        return c.queryText("SELECT attachments FROM messages WHERE topic_id = ?", chat);
    };
    EXPECT_EQ(temp.query(attachments), u("{not json"));
}

TEST_F(ChatLoadingTest, ADamagedNewChatDraftIsKeptAsideAndNewChatsTakeDraftsAgain) {
    (void)addService();
    // Damages the draft under the key for new chats. Unlike the draft of a stored chat, it would
    // block every later new chat if it stayed in place.
    auto damage = [](SqliteConnection& c) {
        c.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?, '[1,')", chatDraftKey());
    };
    temp.query(damage);
    loadFirst();
    EXPECT_FALSE(fields().errorText);
    EXPECT_TRUE(fields().draftReady);
    EXPECT_EQ(fields().composerText, QString());
    auto backups = [](SqliteConnection& c) {
        std::vector<std::pair<QString, QString>> rows;
        // The broken text moves to another key that contains "damaged", which frees the normal
        // key. The exact name is not fixed here, just its prefix and that word.
        auto found = c.prepare("SELECT key, value FROM settings WHERE key GLOB '*damaged*'");
        while (found.step()) {
            rows.emplace_back(found.columnText(0), found.columnText(1));
        }
        return rows;
    };
    const std::vector<std::pair<QString, QString>> kept = temp.query(backups);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].first.startsWith(u("chat_draft:"))) << "the orphan sweep still sees it";
    EXPECT_EQ(kept[0].second, u("[1,"));
    type(u("a new draft"));
    // The save starts when the delay has passed and then runs through the store, so the test
    // advances the clock first and waits for pending writes after that.
    clock.advance(ChatHomeState::draftSaveDelayMs);
    ASSERT_TRUE(spinUntil([&] { return state->draftStore().pending() == 0; }));
    EXPECT_EQ(ChatDraft::decode(storedSetting(chatDraftKey())).text, u("a new draft"));
}

TEST_F(ChatLoadingTest, AChatDeletedElsewhereIsReplacedByTheDraftWithoutProject) {
    (void)addService();
    loadFirst();
    const qint64 project = await(store().saveProject(u("P"), QString(), QString()));
    const qint64 chat = await(store().createTopicWithMessage(fields().providers.front(), u("m1"),
                                                             u("hi"), {{}, {}, project}));
    show(chat);
    // Stored while the composer is bound to the chat's own key. The text can appear later only if
    // the reload binds the new-chat draft and reads it.
    storeDraft(chatDraftKey(), u("kept for later"));
    const qint64 generation = fields().chatGeneration;
    // Deleted through the store, so the state still shows the chat until it loads again.
    await(store().deleteTopic(chat));
    await(state->load());
    EXPECT_FALSE(fields().currentTopic);
    // The deleted chat belonged to the project, but the draft that replaces it must not take the
    // project over.
    EXPECT_FALSE(fields().draftProjectId);
    // Exactly one step: the reload counts as a single change of chat.
    EXPECT_EQ(fields().chatGeneration, generation + 1);
    EXPECT_EQ(fields().composerText, u("kept for later"));
    EXPECT_EQ(fields().boundDraftKey, chatDraftKey());
}

TEST_F(ChatLoadingTest, AFilteredProjectThatWasDeletedLeavesTheFilterAndTheDraft) {
    (void)addService();
    loadFirst();
    const qint64 project = await(store().saveProject(u("P"), QString(), QString()));
    await(state->load());
    state->update(ChatChange::lists, [&](ChatHomeFields& f) {
        f.projectFilter = ProjectSelection{project, false};
    });
    // With a project as the filter, a new chat starts in that project. The assertion below makes
    // sure the draft really has it before the project is deleted.
    await(state->newTopic());
    ASSERT_EQ(fields().draftProjectId, project);
    await(store().deleteProject(project));
    await(state->load());
    EXPECT_EQ(fields().projectFilter, ProjectSelection::allChats());
    EXPECT_FALSE(fields().draftProjectId);
}

TEST_F(ChatLoadingTest, AReloadKeepsTheFilterAndTheDraftOfAProjectThatStillExists) {
    (void)addService();
    loadFirst();
    const qint64 project = await(store().saveProject(u("P"), QString(), QString()));
    await(state->newTopic(project, true));
    state->update(ChatChange::lists, [&](ChatHomeFields& f) {
        f.projectFilter = ProjectSelection{project, true};
    });
    await(state->load());
    // The selection is compared whole, so its second member must survive the reload as well as the
    // id.
    EXPECT_EQ(fields().projectFilter, (ProjectSelection{project, true}));
    EXPECT_EQ(fields().draftProjectId, project);
}

TEST_F(ChatLoadingTest, ADraftWhoseServiceBecameBlockedChoosesAgainWithoutTheLastSelection) {
    PlatformGuard phone(PlatformKind::android);
    const qint64 first = addService(ApiProtocol::openAi, u("sk-a"), u("model-a"));
    const qint64 second = addService(ApiProtocol::openAi, u("sk-b"), u("model-b"));
    // The remembered model differs from the service's own "model-a", so the two ways of choosing
    // can be told apart below.
    await(store().saveLastChatSelection(ChatSelection{first, u("remembered")}));
    loadFirst();
    EXPECT_EQ(fields().draftProviderId, first);
    EXPECT_EQ(fields().draftModel, u("remembered")) << "the first load uses the last selection";
    // Moves the draft to the second service, whose model is blocked next. The reload must then
    // leave it and choose again.
    state->update(ChatChange::shown, [&](ChatHomeFields& f) {
        f.draftProviderId = second;
        f.draftModel = u("model-b");
    });
    ModelBlockingPolicy policy(u("model-b"));
    servicePolicy::install(&policy);
    await(state->load());
    // The policy is a local, so it is taken out before the test ends, and only after the load that
    // consults it has finished.
    servicePolicy::install(nullptr);
    EXPECT_TRUE(fields().blockedProviderIds.contains(second));
    EXPECT_EQ(fields().draftProviderId, first);
    // The service's own model and not "remembered": the last selection counts at the first load,
    // while a forced new choice starts from the service's default.
    EXPECT_EQ(fields().draftModel, u("model-a"));
}

TEST_F(ChatLoadingTest, ThePhonesWatchStateComesFromTheNativeSide) {
    PlatformGuard phone(PlatformKind::iOS);
    watchAnswer = true;
    loadFirst();
    EXPECT_TRUE(fields().watchProcessing);
    // Without this answer the earlier true must not linger, so the field has to be set again at
    // each load.
    watchAnswer.reset();
    await(state->load());
    EXPECT_FALSE(fields().watchProcessing) << "no answer reads as false";
    // Nested in the phone guard, so the two are undone in reverse order. The native side would
    // answer true here, and the desktop must still read false.
    PlatformGuard desktop(PlatformKind::linuxDesktop);
    watchAnswer = true;
    await(state->load());
    EXPECT_FALSE(fields().watchProcessing);
}

TEST_F(ChatLoadingTest, AServiceAddedOnTheRealServiceListStartsTheNewChat) {
    loadFirst();
    const qint64 generation = fields().chatGeneration;
    // The services page itself, its editor answering after it stored the service.
    host.pageAnswer = [this](const std::any&) -> QCoro::Task<std::any> {
        // The page and its host are locals of the coroutine, so they stay alive across the awaits
        // until the page has closed.
        FakePageHost pageHost;
        pageHost.pageAnswer = [this](const std::any&) -> QCoro::Task<std::any> {
            ProviderConfig added;
            added.name = u("From the page");
            added.baseUrl = QString::fromLatin1(server.url("/v1"));
            added.model = u("m-page");
            (void)await(store().saveProvider(added, u("sk-page")));
            co_return std::any(true);
        };
        TestStorefront storefront;
        ProviderScreenState page(store(), pageHost, storefront.policy);
        await(page.load());
        await(page.edit(std::nullopt, std::nullopt));
        page.back();
        // Read after back(), which closes the page with its result. The chat gets exactly what the
        // real page hands over.
        co_return pageHost.closedWith.back();
    };
    await(state->newTopic());
    EXPECT_EQ(host.openedCount<ProviderScreenRequest>(), 1);
    ASSERT_EQ(fields().providers.size(), 1u);
    EXPECT_EQ(fields().draftModel, u("m-page"));
    EXPECT_EQ(fields().chatGeneration, generation + 1);
}

TEST_F(ChatLoadingTest, ANewChatWithoutServicesOpensTheServiceListAndStopsWhenNoneIsAdded) {
    loadFirst();
    const qint64 generation = fields().chatGeneration;
    // No page answer is set, so the list closes without a service. The new chat is given up, the
    // generation stays, and switching must be reset or the screen would remain locked.
    await(state->newTopic());
    EXPECT_EQ(host.openedCount<ProviderScreenRequest>(), 1);
    EXPECT_GE(host.desktopChatReturns, 1);
    EXPECT_EQ(fields().chatGeneration, generation);
    EXPECT_FALSE(fields().switching);

    // A service stored on the page: the new chat starts with it.
    host.pageAnswer = [this](const std::any&) -> QCoro::Task<std::any> {
        ProviderConfig added;
        added.name = u("Added");
        added.baseUrl = QString::fromLatin1(server.url("/v1"));
        added.model = u("m9");
        (void)await(store().saveProvider(added, u("sk-added")));
        // The answer carries no value although a service was stored. The new chat has to find it
        // by reading the services again, not by trusting the result of the page.
        co_return std::any();
    };
    await(state->newTopic());
    EXPECT_EQ(host.openedCount<ProviderScreenRequest>(), 2);
    ASSERT_EQ(fields().providers.size(), 1u);
    EXPECT_EQ(fields().draftProviderId, fields().providers.front().id);
    EXPECT_EQ(fields().draftModel, u("m9"));
    EXPECT_EQ(fields().chatGeneration, generation + 1);
}

// A reload that read the chat shown must not bring it back once a new chat has replaced it:
// the new chat starts at every step of the reload's reads in turn.
TEST_F(ChatLoadingTest, ANewChatStartedDuringAReloadStaysShown) {
    (void)addService();
    loadFirst();
    const qint64 chat =
        await(store().createTopicWithMessage(fields().providers.front(), u("m1"), u("hi"), {}));
    await(state->load());
    // Round 0 starts the new chat before the reload has taken an event, round 5 after up to five.
    // Once the reload ends sooner than that, the remaining rounds cover a new chat after a
    // finished load.
    for (int steps = 0; steps < 16; ++steps) {
        SCOPED_TRACE(steps);
        // Shows the stored chat again, since the round before ended on a new one.
        await(state->selectTopic(chat));
        ASSERT_TRUE(fields().currentTopic);
        auto loading = state->load();
        // Each wait lets the reload take one answer from the database.
        for (int step = 0; step < steps && !loading.isReady(); ++step) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        await(state->newTopic());
        // The outdated reload has to end before the fields are read, as its last step is the one
        // that could bring the chat back.
        await(std::move(loading));
        EXPECT_FALSE(fields().currentTopic);
        EXPECT_TRUE(fields().messages.empty());
        EXPECT_TRUE(fields().draftReady);
        // The composer must be bound to the draft of the chat on show. A leftover key would save
        // new text into the old chat.
        EXPECT_EQ(fields().boundDraftKey, state->drafts().draftKey());
    }
}
