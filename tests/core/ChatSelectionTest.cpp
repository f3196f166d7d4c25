/*
 * Checks the stored form of a chosen service and model, and the rule that picks the initial
 * choice. Stored text that cannot be used reads as no choice instead of raising an error. The pick
 * goes through three sources in order: the last choice, the listed chats, then the first service.
 * A last choice or chat whose service is not in the list is passed over.
 */
#include "core/ChatSelection.h"

#include <gtest/gtest.h>

namespace {

ProviderConfig selectedService(qint64 id, const char* model) {
    return {id,
            QStringLiteral("s%1").arg(id),
            QStringLiteral("https://a.example"),
            QString::fromUtf8(model),
            ApiProtocol::openAi,
            std::nullopt};
}

} // namespace

TEST(ChatSelection, StoredFormRoundTrips) {
    // The spaces around the model name must survive the round trip, so neither direction may trim
    // it.
    const ChatSelection selection{12, QStringLiteral(" gpt x ")};
    EXPECT_EQ(selection.toJson(), QStringLiteral(R"({"providerId":12,"model":" gpt x "})"));
    EXPECT_EQ(ChatSelection::tryParse(selection.toJson()), selection);
}

TEST(ChatSelection, DamagedStoredFormsReadAsNone) {
    EXPECT_EQ(ChatSelection::tryParse(std::nullopt), std::nullopt);
    // A model of blanks alone is refused although other names are kept untrimmed. The id must be a
    // whole number: "12" as text and 1.5 are both refused.
    for (const char* input : {
             "",
             "x",
             "[1]",
             "{}",
             R"({"providerId": "12", "model": "m"})",
             R"({"providerId": 1.5, "model": "m"})",
             R"({"providerId": 1, "model": "   "})",
             R"({"providerId": 1, "model": ""})",
             R"({"providerId": 1, "model": 5})",
             R"({"providerId": 1})",
             R"({"model": "m"})",
             R"({"providerId": null, "model": "m"})",
         }) {
        EXPECT_EQ(ChatSelection::tryParse(QString::fromUtf8(input)), std::nullopt) << input;
    }
}

TEST(InitialChatSelection, PrefersTheLastChoiceThenAChatThenTheFirstService) {
    const std::vector<ProviderConfig> services = {selectedService(3, "three"),
                                                  selectedService(5, "five")};
    // The first three entries are unusable: one has no service, one a service not in the list, one
    // a blank model. The fourth is the first that fits, so service 5 wins over the later chat of
    // service 3.
    const std::vector<ChatSelectionSource> chats = {
        {std::nullopt, QStringLiteral("orphan")},
        {9, QStringLiteral("deleted-service")},
        {5, QStringLiteral("  ")},
        {5, QStringLiteral(" chat-model ")},
        {3, QStringLiteral("later")},
    };
    struct Case {
        const char* what;
        std::vector<ProviderConfig> services;
        std::vector<ChatSelectionSource> chats;
        std::optional<ChatSelection> last;
        std::optional<ChatSelection> expected;
    };
    // The last choice needs no more than an existing service: model x is taken although service 5
    // is set up with another. Without services the result is empty even when a last choice exists.
    const Case cases[] = {
        {"no services", {}, chats, ChatSelection{3, QStringLiteral("m")}, std::nullopt},
        {"last choice, model unchecked", services, chats, ChatSelection{5, QStringLiteral("x")},
         ChatSelection{5, QStringLiteral("x")}},
        {"last choice of a deleted service", services, chats, ChatSelection{9, QStringLiteral("x")},
         ChatSelection{5, QStringLiteral(" chat-model ")}},
        {"no last choice", services, chats, std::nullopt,
         ChatSelection{5, QStringLiteral(" chat-model ")}},
        {"no chats", services, {}, std::nullopt, ChatSelection{3, QStringLiteral("three")}},
        {"no suitable chat",
         services,
         {chats[0], chats[1], chats[2]},
         ChatSelection{9, QStringLiteral("x")},
         ChatSelection{3, QStringLiteral("three")}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(initialChatSelection(c.services, c.chats, c.last), c.expected) << c.what;
    }
}
