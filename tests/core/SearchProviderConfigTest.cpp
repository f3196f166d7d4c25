/*
 * Holds the saved form of a search service to a fixed JSON shape and checks what the reader
 * accepts back. A fully filled config goes out through toJson and returns through fromJson.
 * Hand-written objects then show which keys may be left out and which damage ends in an
 * AppException. The last test ties the service and time range names to their enumerators, since
 * those names are what the JSON stores.
 */
#include "core/SearchProviderConfig.h"
#include "core/Errors.h"
#include "core/ProviderPreset.h"

#include <gtest/gtest.h>

namespace {

SearchProviderConfig sampleConfig() {
    SearchProviderConfig config;
    config.id = QStringLiteral("1765833620123456");
    config.name = QStringLiteral("Mine");
    config.service = SearchService::exa;
    config.endpoint = QStringLiteral("https://api.exa.ai/search");
    // The last three values differ from what the reader falls back to (5, false, any), so a key
    // lost on the way out or in breaks the round trip.
    config.maxResults = 7;
    config.detailed = true;
    config.timeRange = SearchTimeRange::month;
    return config;
}

} // namespace

TEST(SearchProviderConfig, WritesKeysInOrderAndTextProviderIdOnlyWhenSet) {
    SearchProviderConfig config = sampleConfig();
    EXPECT_EQ(json::dump(config.toJson()),
              R"({"id":"1765833620123456","name":"Mine","service":"exa",)"
              R"("endpoint":"https://api.exa.ai/search","maxResults":7,"detailed":true,)"
              R"("timeRange":"month"})");
    config.textProviderId = 12;
    // The tail "textProviderId":12} is exactly 20 characters long, so this also shows that the key
    // is written last.
    EXPECT_EQ(json::dump(config.toJson()).right(20), R"("textProviderId":12})");
    EXPECT_EQ(SearchProviderConfig::fromJson(config.toJson()), config);
}

TEST(SearchProviderConfig, ReadsDefaultsForOptionalKeys) {
    // maxResults, detailed and timeRange are absent, while textProviderId is present as null,
    // which must read as unset just like a missing key.
    const auto config = SearchProviderConfig::fromJson(Json::parse(
        R"({"id":"a","name":"n","service":"deepseek","endpoint":"e","textProviderId":null})"));
    EXPECT_EQ(config.service, SearchService::deepseek);
    EXPECT_EQ(config.maxResults, 5);
    EXPECT_FALSE(config.detailed);
    EXPECT_EQ(config.timeRange, SearchTimeRange::any);
    EXPECT_FALSE(config.textProviderId);
    // The range of the count is the save check's business, not the reader's.
    EXPECT_EQ(SearchProviderConfig::fromJson(
                  Json::parse(R"({"id":"a","name":"n","service":"exa","endpoint":"e",)"
                              R"("maxResults":40})"))
                  .maxResults,
              40);
}

TEST(SearchProviderConfig, RefusesMissingKeysWrongTypesAndUnknownNames) {
    // Each of the first four objects lacks one required key. The later ones show that an optional
    // key with a wrong value is refused and not replaced by its default, that 5.0 is no integer,
    // and that service names are case-sensitive.
    const char* const damaged[] = {
        R"({"name":"n","service":"exa","endpoint":"e"})",
        R"({"id":"a","service":"exa","endpoint":"e"})",
        R"({"id":"a","name":"n","endpoint":"e"})",
        R"({"id":"a","name":"n","service":"exa"})",
        R"({"id":1,"name":"n","service":"exa","endpoint":"e"})",
        R"({"id":"a","name":"n","service":"google","endpoint":"e"})",
        R"({"id":"a","name":"n","service":"Exa","endpoint":"e"})",
        R"({"id":"a","name":"n","service":"exa","endpoint":"e","maxResults":"5"})",
        R"({"id":"a","name":"n","service":"exa","endpoint":"e","maxResults":5.0})",
        R"({"id":"a","name":"n","service":"exa","endpoint":"e","detailed":1})",
        R"({"id":"a","name":"n","service":"exa","endpoint":"e","timeRange":"decade"})",
        R"({"id":"a","name":"n","service":"exa","endpoint":"e","textProviderId":"3"})",
        R"(["id"])",
    };
    for (const char* text : damaged) {
        EXPECT_THROW(SearchProviderConfig::fromJson(Json::parse(text)), AppException) << text;
    }
}

TEST(SearchProviderConfig, NamesAndDefaultEndpoints) {
    for (SearchService service : searchService::all) {
        EXPECT_EQ(searchService::fromName(searchService::name(service)), service);
        EXPECT_TRUE(searchService::defaultEndpoint(service).startsWith(QStringLiteral("https://")));
    }
    EXPECT_EQ(searchService::defaultEndpoint(SearchService::deepseek),
              QStringLiteral("https://") + deepSeekApiHost() + QStringLiteral("/v1/tools/search"));
    EXPECT_TRUE(searchService::defaultEndpoint(SearchService::bocha)
                    .endsWith(QStringLiteral("/v1/web-search")));
    // Indexed by the enumerator's integer value, so the order must follow SearchTimeRange; a sixth
    // range without an entry here would read past the end.
    const int days[] = {0, 1, 7, 30, 365};
    for (SearchTimeRange range : searchTimeRange::all) {
        EXPECT_EQ(searchTimeRange::fromName(searchTimeRange::name(range)), range);
        EXPECT_EQ(searchTimeRange::days(range), days[static_cast<int>(range)]);
    }
}
