/*
 * Fills the catalog with made-up ids, sets queries and activates rows, then reads back through the
 * item roles what a view would get: row kinds, text keys, arguments and counts. The helpers look
 * rows up by kind or group name, because a group's position depends on the list; the header is
 * expected at row 0 and its first follower at row 1. Text checks compare i18n keys, apart from the
 * screen reader test, which compares looked-up strings. Each test builds its own state, so nothing
 * carries over.
 */
#include "chat/ModelCatalogState.h"
#include "i18n/I18n.h"
#include "support/EnglishTexts.h"
#include "support/ModelIds.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using Kind = ModelCatalogState::RowKind;

using testsupport::ids;

Kind kindAt(const ModelCatalogState& state, int row) {
    return state.index(row).data(ModelCatalogState::kindRole).value<Kind>();
}

int countKind(const ModelCatalogState& state, Kind kind) {
    int count = 0;
    for (int row = 0; row < state.rowCount(); ++row) {
        count += kindAt(state, row) == kind ? 1 : 0;
    }
    return count;
}

// Compares the raw text key: a prefix group is found by its prefix, the collected rest by
// "i18n.other_models". Returns -1 when no group row has that name.
int rowOfGroup(const ModelCatalogState& state, const QString& name) {
    for (int row = 0; row < state.rowCount(); ++row) {
        if (kindAt(state, row) == Kind::group &&
            state.index(row).data(ModelCatalogState::textKeyRole).toString() == name) {
            return row;
        }
    }
    return -1;
}

// A wrong first row is reported by the EXPECT, yet the arguments are still returned. Numbers come
// as strings, so 25 ids are "25".
QStringList headerArgs(const ModelCatalogState& state) {
    EXPECT_EQ(kindAt(state, 0), Kind::header);
    return state.index(0).data(ModelCatalogState::textArgsRole).toStringList();
}

// Needs at least one row; the footer or the empty row is expected last.
QString lastKey(const ModelCatalogState& state) {
    return state.index(state.rowCount() - 1).data(ModelCatalogState::textKeyRole).toString();
}

TEST(ModelCatalogState, AQueryHidesTheGroupsAndCountsTheMatches) {
    ModelCatalogState state;
    state.setModels(ids("gpt", 10) + ids("Claude", 10) + ids("qwen", 5));
    EXPECT_EQ(countKind(state, Kind::group), 3);
    EXPECT_EQ(headerArgs(state), QStringList{"25"});
    EXPECT_EQ(lastKey(state), "i18n.grouped_by_service_or_model");

    // The query is trimmed and lower-cased when stored, and matched without case. The ids run from
    // Claude-0 to Claude-9, so "claude-1" hits one; an eleventh id, Claude-10, would match too.
    state.setQuery(QStringLiteral("  CLAUDE-1 "));
    EXPECT_EQ(state.query(), "claude-1");
    EXPECT_EQ(countKind(state, Kind::group), 0);
    EXPECT_EQ(countKind(state, Kind::model), 1);
    EXPECT_EQ(headerArgs(state), QStringList{"1"});
    EXPECT_EQ(state.index(1).data(ModelCatalogState::modelIdRole).toString(), "Claude-1");

    state.setQuery(QStringLiteral("nothing"));
    // The header stays when nothing matches and counts 0, with the empty row below it.
    EXPECT_EQ(headerArgs(state), QStringList{"0"});
    EXPECT_EQ(kindAt(state, 1), Kind::empty);
    EXPECT_EQ(lastKey(state), "i18n.no_matching_models");
}

TEST(ModelCatalogState, ListsAndGroupsShowAtMostOneHundredRows) {
    ModelCatalogState state;
    // Flat: one prefix holds every id.
    state.setModels(ids("gpt", 150));
    EXPECT_EQ(countKind(state, Kind::group), 0);
    EXPECT_EQ(countKind(state, Kind::model), 100);
    // The header counts the whole list, not the 100 rows shown; the footer tells the user about
    // the cut.
    EXPECT_EQ(headerArgs(state), QStringList{"150"});
    EXPECT_EQ(lastKey(state), "i18n.showing_the_first_100_results");

    state.setQuery(QStringLiteral("gpt"));
    EXPECT_EQ(countKind(state, Kind::model), 100);
    EXPECT_EQ(headerArgs(state), QStringList{"150"});
    EXPECT_EQ(lastKey(state), "i18n.showing_the_first_100_results");

    // Groups are hidden while a query is set, so it has to go before the grouped list can be
    // checked.
    state.setQuery({});
    state.setModels(ids("gpt", 150) + ids("qwen", 5));
    const int group = rowOfGroup(state, "gpt");
    ASSERT_GE(group, 0);
    EXPECT_EQ(state.index(group).data(ModelCatalogState::countRole).toInt(), 150);
    EXPECT_EQ(countKind(state, Kind::groupedModel), 0);
    state.activate(group);
    EXPECT_TRUE(state.index(group).data(ModelCatalogState::expandedRole).toBool());
    EXPECT_EQ(countKind(state, Kind::groupedModel), 100);
    EXPECT_EQ(countKind(state, Kind::groupNote), 1);
    // The note follows the group's 100 models: with the group at row 1, they fill rows 2 to 101
    // and the note is row 102.
    EXPECT_EQ(state.index(group + 101).data(ModelCatalogState::textKeyRole).toString(),
              "i18n.group_showing_first_100");
    state.activate(group);
    EXPECT_EQ(countKind(state, Kind::groupedModel), 0);
}

TEST(ModelCatalogState, OpenGroupsStayOpenByNameAcrossANewList) {
    ModelCatalogState state;
    state.setModels(ids("gpt", 10) + ids("qwen", 10));
    state.activate(rowOfGroup(state, "qwen"));
    state.setModels(ids("gpt", 3) + ids("qwen", 12) + ids("glm", 6));
    EXPECT_EQ(state.expanded(), QSet<QString>{"qwen"});
    EXPECT_TRUE(
        state.index(rowOfGroup(state, "qwen")).data(ModelCatalogState::expandedRole).toBool());
    // 12 rather than 15: qwen shows its new ids while gpt, with 3, stays closed.
    EXPECT_EQ(countKind(state, Kind::groupedModel), 12);
    // A search in between keeps them too.
    state.setQuery("gl");
    state.setQuery({});
    EXPECT_EQ(countKind(state, Kind::groupedModel), 12);
}

TEST(ModelCatalogState, ATapOnAnIdSelectsItAsItIs) {
    ModelCatalogState state;
    const QString odd = QStringLiteral(" \u202Eodd\x01id ");
    // Three ids are too few for groups, so rows 1 to 3 hold them in the given order, the empty one
    // at row 2 and the repeat at row 3.
    state.setModels({odd, QString(), odd});
    QSignalSpy selected(&state, &ModelCatalogState::selected);
    state.activate(0); // the header
    // A row past the end must be ignored just like the header.
    state.activate(99);
    EXPECT_EQ(selected.count(), 0);
    state.activate(1);
    state.activate(2);
    ASSERT_EQ(selected.count(), 2);
    EXPECT_EQ(selected[0][0].toString(), odd);
    EXPECT_EQ(selected[1][0].toString(), QString());
}

TEST(ModelCatalogState, ScreenReadersGetTheLookedUpTexts) {
    const EnglishTexts english;
    ModelCatalogState state;
    // Two groups, the other-models group, an open group past 100 and the footer.
    state.setModels(ids("gpt", 150) + ids("qwen", 10) + QStringList{"solo"});
    // Opening gpt adds its first 100 ids and the note, so the loop below meets these row kinds as
    // well.
    state.activate(rowOfGroup(state, "gpt"));
    QStringList read;
    for (int row = 0; row < state.rowCount(); ++row) {
        const QString text = state.index(row).data(Qt::AccessibleTextRole).toString();
        // A leftover "i18n." would mean that a key is read aloud instead of its text.
        EXPECT_FALSE(text.contains(QStringLiteral("i18n."))) << row << " " << text.toStdString();
        read.append(text);
    }
    // 150 + 10 + 1 ids make 161.
    EXPECT_EQ(read.front(), F(QStringLiteral("i18n.model_picker_title"), {"161"}));
    EXPECT_TRUE(read.contains(T(QStringLiteral("i18n.group_showing_first_100"))));
    EXPECT_TRUE(read.back() == T(QStringLiteral("i18n.grouped_by_service_or_model")));
    const QString others =
        state.index(rowOfGroup(state, "i18n.other_models")).data(Qt::AccessibleTextRole).toString();
    EXPECT_TRUE(others.startsWith(T(QStringLiteral("i18n.other_models")))) << others.toStdString();
    EXPECT_TRUE(read.contains(QStringLiteral("gpt-0")));
    state.setQuery(QStringLiteral("nothing"));
    EXPECT_EQ(state.index(1).data(Qt::AccessibleTextRole).toString(),
              T(QStringLiteral("i18n.no_matching_models")));
}

} // namespace
