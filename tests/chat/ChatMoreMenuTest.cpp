/*
 * Checks which entries the chat's "more" menu holds and when its project entry may show. Each list
 * is flattened to "action:label" strings, so one text comparison covers presence, order and label
 * keys at once. The guard checks start from a loaded, idle ChatHomeFields and raise one flag at a
 * time, so a failure points at that flag alone.
 */
#include "chat/ChatMoreMenu.h"
#include "chat/ChatHomeState.h"

#include <gtest/gtest.h>

namespace {

QString actionName(ChatMoreAction action) {
    switch (action) {
    case ChatMoreAction::newTopic:
        return QStringLiteral("newTopic");
    case ChatMoreAction::model:
        return QStringLiteral("model");
    case ChatMoreAction::project:
        return QStringLiteral("project");
    case ChatMoreAction::messages:
        return QStringLiteral("messages");
    case ChatMoreAction::settings:
        return QStringLiteral("settings");
    }
    // Reached only by a value outside the cases above; the text before the colon is then empty, so
    // the comparison fails.
    return {};
}

// "action:label" per entry, in order.
QStringList entryTexts(const std::vector<ChatMoreEntry>& entries) {
    QStringList described;
    for (const ChatMoreEntry& entry : entries) {
        described << actionName(entry.action) + QLatin1Char(':') + entry.labelKey;
    }
    return described;
}

ChatHomeFields settled() {
    // The other flags keep their defaults, which must mean idle: the first expectation of the
    // guard test relies on it.
    ChatHomeFields f;
    f.initialLoading = false;
    return f;
}

} // namespace

TEST(ChatMoreMenu, TheEntriesComeInOrderWithTheProjectEntryOnlyWhenOffered) {
    const QString head = QStringLiteral("newTopic:i18n.new_chat,model:i18n.switch_model,");
    const QString tail = QStringLiteral("messages:i18n.message_settings,settings:i18n.settings");
    struct Case {
        bool offered;
        bool inProject;
        QString expected;
    };
    // Being in a project only changes the label of an offered entry, so the first two rows expect
    // the same text.
    const Case cases[] = {
        {false, false, head + tail},
        {false, true, head + tail},
        {true, false, head + QStringLiteral("project:i18n.add_to_project,") + tail},
        {true, true, head + QStringLiteral("project:i18n.move_to_project,") + tail},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(entryTexts(chatMoreEntries(c.offered, c.inProject)).join(QLatin1Char(',')),
                  c.expected)
            << "offered " << c.offered << ", in project " << c.inProject;
    }
    EXPECT_EQ(chatMoreEntries(false, false).size(), 4u);
}

TEST(ChatMoreMenu, NoProjectEntryWhileTheChatLoadsOrWorks) {
    EXPECT_TRUE(projectEntryOffered(settled()));
    struct Case {
        const char* name;
        bool ChatHomeFields::*flag;
        bool blocksProjectChoice; // also for the filter's move, outside the first load
    };
    const Case cases[] = {
        {"initialLoading", &ChatHomeFields::initialLoading, false},
        {"sending", &ChatHomeFields::sending, true},
        {"replying", &ChatHomeFields::replying, true},
        {"attaching", &ChatHomeFields::attaching, true},
        {"isRecording", &ChatHomeFields::isRecording, true},
        {"transcribing", &ChatHomeFields::transcribing, true},
    };
    for (const Case& c : cases) {
        ChatHomeFields f = settled();
        f.*c.flag = true;
        EXPECT_FALSE(projectEntryOffered(f)) << c.name;
        // The first load hides the entry without counting as running work, hence the single false
        // row.
        EXPECT_EQ(chatWorkRunning(f), c.blocksProjectChoice) << c.name;
    }
    // Work the project choice does not wait for.
    for (bool ChatHomeFields::*flag :
         {&ChatHomeFields::switching, &ChatHomeFields::watchProcessing}) {
        ChatHomeFields f = settled();
        f.*flag = true;
        EXPECT_TRUE(projectEntryOffered(f));
    }
}
