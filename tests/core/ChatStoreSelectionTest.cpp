/*
 * Checks how two model choices, the last one made and the watch's own, are stored as JSON rows and
 * read back. Saving the last choice also writes the watch's row, while saving the watch's choice
 * leaves the last one alone and empties the watch's topic. loadWatchChatSelection() then tries the
 * watch's row, the last choice and a pair of older keys, and takes the first that is usable.
 */
#include "core/ChatStore.h"
#include "core/SettingsKeys.h"
#include "support/Async.h"
#include "support/TempChatStore.h"

#include <gtest/gtest.h>

namespace {

class ChatStoreSelection : public ::testing::Test {
protected:
    ChatStore& store() { return *temp.store; }
    // Gives the stored text unparsed, with nullopt for an absent row and an empty string for an
    // emptied one; the tests rely on that difference.
    std::optional<QString> row(QLatin1String key) { return await(store().setting(key)); }
    void put(QLatin1String key, const char* value) {
        await(store().saveSetting(key, QString::fromUtf8(value)));
    }

    TempChatStore temp;
};

} // namespace

TEST_F(ChatStoreSelection, TheLastChoiceIsAlsoTheWatchsChoice) {
    EXPECT_EQ(await(store().lastChatSelection()), std::nullopt);
    // A topic is planted first to show that saving the last choice does not touch it, although it
    // does change the watch's model.
    put(settingsKeys::watchTopicId, "17");
    await(store().saveLastChatSelection({4, QStringLiteral("gpt-x")}));
    EXPECT_EQ(row(settingsKeys::lastChatSelection),
              QStringLiteral(R"({"providerId":4,"model":"gpt-x"})"));
    EXPECT_EQ(row(settingsKeys::watchChatSelection), row(settingsKeys::lastChatSelection));
    EXPECT_EQ(row(settingsKeys::watchTopicId), QStringLiteral("17"));
    EXPECT_EQ(await(store().lastChatSelection()), (ChatSelection{4, QStringLiteral("gpt-x")}));

    // The id is a string here instead of a number. It is not converted: the row counts as unusable
    // and reads as no selection, without an exception.
    put(settingsKeys::lastChatSelection, R"({"providerId": "4", "model": "gpt-x"})");
    EXPECT_EQ(await(store().lastChatSelection()), std::nullopt);
}

TEST_F(ChatStoreSelection, TheWatchsOwnChoiceStartsANewWatchChat) {
    await(store().saveLastChatSelection({4, QStringLiteral("gpt-x")}));
    put(settingsKeys::watchTopicId, "17");
    await(store().saveWatchChatSelection({6, QStringLiteral("other")}));
    EXPECT_EQ(row(settingsKeys::watchChatSelection),
              QStringLiteral(R"({"providerId":6,"model":"other"})"));
    // The topic is emptied, so the next watch message does not continue a chat begun with the
    // former model.
    EXPECT_EQ(row(settingsKeys::watchTopicId), QString());
    EXPECT_EQ(row(settingsKeys::lastChatSelection),
              QStringLiteral(R"({"providerId":4,"model":"gpt-x"})"));
}

TEST_F(ChatStoreSelection, TheWatchReadsItsChoiceThenTheLastThenTheOlderKeys) {
    struct Case {
        const char* what;
        std::vector<std::pair<QLatin1String, const char*>> rows;
        std::optional<ChatSelection> expected;
    };
    const QLatin1String watch = settingsKeys::watchChatSelection;
    const QLatin1String last = settingsKeys::lastChatSelection;
    const QLatin1String oldId = settingsKeys::watchProviderId;
    const QLatin1String oldModel = settingsKeys::watchModelId;
    // In "damaged watch choice" the lone "{" does not parse, so the read moves on to the last
    // choice and gives 2 with "l"; the older 3 with "o" is not reached. The older keys count just
    // as a pair: id 12 without a model gives nothing. A model of blanks is refused, yet " model-x
    // " comes back with its blanks, so trimming serves the test for blank and does not alter the
    // value.
    const Case cases[] = {
        {"nothing stored", {}, std::nullopt},
        {"watch choice first",
         {{watch, R"({"providerId":1,"model":"w"})"}, {last, R"({"providerId":2,"model":"l"})"}},
         ChatSelection{1, QStringLiteral("w")}},
        {"damaged watch choice",
         {{watch, "{"}, {last, R"({"providerId":2,"model":"l"})"}, {oldId, "3"}, {oldModel, "o"}},
         ChatSelection{2, QStringLiteral("l")}},
        {"older keys, model untrimmed",
         {{oldId, "12"}, {oldModel, " model-x "}},
         ChatSelection{12, QStringLiteral(" model-x ")}},
        {"older id only", {{oldId, "12"}}, std::nullopt},
        {"older blank model", {{oldId, "12"}, {oldModel, "  "}}, std::nullopt},
        {"older id not decimal", {{oldId, "twelve"}, {oldModel, "m"}}, std::nullopt},
        {"older empty id", {{oldId, ""}, {oldModel, "m"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        // A new store for each case, as rows left by an earlier one would be found first and hide
        // the fallback under test.
        TempChatStore fresh;
        for (const auto& [key, value] : c.rows) {
            await(fresh.store->saveSetting(key, QString::fromUtf8(value)));
        }
        EXPECT_EQ(await(loadWatchChatSelection(*fresh.store)), c.expected) << c.what;
    }
}
