#include "chat/ModelGroup.h"
#include "support/ModelIds.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// count ids named prefix + separator + n.
using testsupport::ids;

QStringList names(const std::optional<std::vector<ModelGroup>>& groups) {
    QStringList result;
    for (const ModelGroup& group : groups.value_or(std::vector<ModelGroup>{})) {
        result.append(group.name);
    }
    return result;
}

TEST(ModelGroups, TheThresholdsDecideBetweenGroupsAndAFlatList) {
    const QString other = QStringLiteral("i18n.other_models");
    struct Case {
        const char* what;
        QStringList ids;
        std::optional<QStringList> groups; // none: flat
    };
    const std::vector<Case> cases = {
        {"19 ids", ids("gpt", 10) + ids("claude", 9), std::nullopt},
        {"two prefixes of 4 among 20", ids("gpt", 4) + ids("qwen", 4) + ids("x", 12, ""),
         QStringList{"gpt", "qwen", other}},
        {"one prefix for all 20", ids("gpt", 20), std::nullopt},
        {"19 prefixed and 1 bare", ids("gpt", 19) + QStringList{"o1"}, QStringList{"gpt", other}},
        {"7 grouped ids are too few", ids("gpt", 4) + ids("qwen", 3) + ids("x", 13, ""),
         std::nullopt},
        {"groups of 2 go to the others",
         ids("gpt", 8) + ids("ab", 2) + ids("cd", 2) + ids("x", 8, ""), QStringList{"gpt", other}},
    };
    for (const Case& c : cases) {
        const auto groups = groupModelsByPrefix(c.ids);
        EXPECT_EQ(groups.has_value(), c.groups.has_value()) << c.what;
        if (groups && c.groups) {
            EXPECT_EQ(names(groups), *c.groups) << c.what;
        }
    }
}

TEST(ModelGroups, PrefixesFollowTheSeparatorAndLetterRules) {
    // Each id joins 19 fillers of its own group "fill" so that grouping happens; where the id
    // lands tells its prefix.
    struct Case {
        QString id;
        QString group; // the group the id is in
    };
    const QString other = QStringLiteral("i18n.other_models");
    const std::vector<Case> cases = {
        {"a-b", other},
        {"x/y", other},
        {"4o-mini", other},
        {"o1", other},
        {"gpt-", other},
        {"-gpt", other},
        {"meta-llama/llama-3", "meta-llama"},
        {"zz_v.2-x", "zz_v.2"},
        {"ÉCOLE-1", "ÉCOLE"},
        {"a٣b-1", "a٣b"},
        {"a²b-1", other},
        {"1a/b", "1a"},
        {"ab c-1", other},
        {"𝐀𝐁-1", "𝐀𝐁"},
    };
    for (const Case& c : cases) {
        // Three copies, so a prefix of its own is a kept group.
        const QStringList input = ids("fill", 17) + QStringList{c.id, c.id, c.id};
        const auto groups = groupModelsByPrefix(input);
        ASSERT_TRUE(groups.has_value()) << c.id.toStdString();
        bool found = false;
        for (const ModelGroup& group : *groups) {
            if (group.models.contains(c.id)) {
                EXPECT_EQ(group.name, c.group) << c.id.toStdString();
                found = true;
            }
        }
        EXPECT_TRUE(found) << c.id.toStdString();
    }
}

TEST(ModelGroups, KeysIgnoreCaseAndKeepTheFirstSpellingAndOrder) {
    const QStringList input = QStringList{"gpt-4o", "GPT-4", "gpt-3.5"} + ids("zeta", 4) +
                              ids("Alpha", 3) + ids("alpha", 1) + ids("Al", 3) + ids("x", 6, "");
    const auto groups = groupModelsByPrefix(input);
    ASSERT_TRUE(groups.has_value());
    // Sorted by label without case, a label that begins another first; the others sorted by
    // code units, upper case first.
    EXPECT_EQ(names(groups), (QStringList{"Al", "Alpha", "gpt", "zeta", "i18n.other_models"}));
    EXPECT_EQ((*groups)[1].models, (QStringList{"Alpha-0", "Alpha-1", "Alpha-2", "alpha-0"}));
    EXPECT_EQ((*groups)[2].models, (QStringList{"gpt-4o", "GPT-4", "gpt-3.5"}));
    EXPECT_EQ(groups->back().models, (QStringList{"x0", "x1", "x2", "x3", "x4", "x5"}));
}

TEST(ModelGroups, HostileIdsAreGroupedByTheSameRules) {
    const QString longId = QStringLiteral("vendor-") + QString(10'000, QLatin1Char('m'));
    const QStringList input = ids("vendor", 6) +
                              QStringList{longId,         QString(),   QString(),
                                          "\u202Eevil-1", "bad\x01-x", "\U0001F600-smile",
                                          "vendor-0",     "Z",         "a"} +
                              ids("q", 6, "");
    const auto groups = groupModelsByPrefix(input);
    ASSERT_TRUE(groups.has_value());
    EXPECT_EQ(names(groups), (QStringList{"vendor", "i18n.other_models"}));
    EXPECT_EQ((*groups)[0].models.size(), 8); // six, the long one and the repeat
    // Empty ids, the bidi override, the control and the emoji prefix are others, kept as they
    // are and sorted by code units.
    QStringList others = groups->back().models;
    EXPECT_EQ(others.size(), 13);
    EXPECT_EQ(others.front(), QString());
    EXPECT_TRUE(others.contains("\u202Eevil-1"));
    EXPECT_TRUE(others.contains("\U0001F600-smile"));
    EXPECT_TRUE(std::is_sorted(others.begin(), others.end()));
}

} // namespace
