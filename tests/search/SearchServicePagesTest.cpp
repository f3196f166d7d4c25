/*
 * Compares the fixed facts shown for each search service, which are its links, its pricing texts
 * and its detail switch, with a list kept here. It also checks how an address is shortened for
 * display and which label each time range gets. A change to a path or text key has to be made in
 * these lists too.
 */
#include "search/SearchServicePages.h"

#include <QUrl>

#include <gtest/gtest.h>

TEST(SearchServicePages, EveryKindHasItsPagesTextsAndSwitch) {
    struct Case {
        SearchService service;
        const char* consolePath;
        const char* pricingPath; // null: only a page of its own documentation
        const char* value;
        const char* note;
        bool detailed;
    } cases[] = {
        {SearchService::bocha, "/api-keys", nullptr, "i18n.pay_as_you_go",
         "i18n.usage_based_pricing_add_funds", false},
        {SearchService::tavily, "/", "/documentation/api-credits", "i18n.free_credits_available",
         "i18n.1_000_free_credits_per", true},
        {SearchService::exa, "/api-keys", "/pricing", "i18n.free_credits_available",
         "i18n.us_10_in_free_credits", true},
        {SearchService::deepseek, "/api_keys", nullptr, "i18n.pay_as_you_go",
         "i18n.deepseek_search_billing", true},
    };
    for (const Case& c : cases) {
        const SearchServicePages& pages = searchServicePages::of(c.service);
        EXPECT_EQ(pages.service, c.service);
        const QUrl console(pages.consoleUrl);
        EXPECT_EQ(console.scheme(), QStringLiteral("https"));
        // The path is compared without the host, so Tavily's single slash stands for the root of
        // its console site.
        EXPECT_EQ(console.path(), QString::fromLatin1(c.consolePath));
        const QUrl pricing(pages.pricingUrl);
        EXPECT_EQ(pricing.scheme(), QStringLiteral("https"));
        // Without an expected path only https is required of the pricing link. DeepSeek's link is
        // checked by its fragment after the loop.
        if (c.pricingPath != nullptr) {
            EXPECT_EQ(pricing.path(), QString::fromLatin1(c.pricingPath));
        }
        EXPECT_EQ(pages.pricingValueKey, QString::fromLatin1(c.value));
        EXPECT_EQ(pages.pricingNoteKey, QString::fromLatin1(c.note));
        EXPECT_EQ(pages.detailedSwitch, c.detailed);
    }
    EXPECT_TRUE(QUrl(searchServicePages::of(SearchService::deepseek).pricingUrl)
                    .fragment()
                    .contains(QStringLiteral("billing")));
}

TEST(SearchServicePages, AnAddressIsShownWithoutItsScheme) {
    EXPECT_EQ(searchServicePages::withoutScheme(QStringLiteral("https://exa.ai/pricing")),
              QStringLiteral("exa.ai/pricing"));
    // An address that has no scheme comes back unchanged.
    EXPECT_EQ(searchServicePages::withoutScheme(QStringLiteral("exa.ai")),
              QStringLiteral("exa.ai"));
}

TEST(SearchServicePages, TimeRangesHaveTheirLabels) {
    // Needs one label for each entry of searchTimeRange::all, in the same order, because the loop
    // runs to the size of that list.
    const char* labels[] = {"i18n.any_time", "i18n.past_day", "i18n.past_week", "i18n.past_month",
                            "i18n.past_year"};
    for (std::size_t i = 0; i < searchTimeRange::all.size(); ++i) {
        EXPECT_EQ(searchServicePages::timeRangeLabel(searchTimeRange::all[i]),
                  QString::fromLatin1(labels[i]));
    }
}
