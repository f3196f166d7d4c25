// One configured web search service, stored as an element of the `search_providers` setting.
// Its API key lives apart, in the secure key store (entry "search_<id>"), unless the service is
// linked to a model service and borrows that service's key.
#pragma once

#include "core/Json.h"

#include <QString>

#include <array>
#include <optional>

enum class SearchService { bocha, tavily, exa, deepseek };
enum class SearchTimeRange { any, day, week, month, year };

namespace searchService {

inline constexpr std::array<SearchService, 4> all{SearchService::bocha, SearchService::tavily,
                                                  SearchService::exa, SearchService::deepseek};

// The stored value name ("bocha", ...).
QString name(SearchService service);
std::optional<SearchService> fromName(const QString& name);
// A localisation key or a fixed text; shown through T.
QString label(SearchService service);
// What the editor fills in for a new service of this kind (HTTPS, default port).
QString defaultEndpoint(SearchService service);

// The search endpoint the store derives for DeepSeek's official API.
QString deepSeekSearchEndpoint();

} // namespace searchService

namespace searchTimeRange {

inline constexpr std::array<SearchTimeRange, 5> all{SearchTimeRange::any, SearchTimeRange::day,
                                                    SearchTimeRange::week, SearchTimeRange::month,
                                                    SearchTimeRange::year};

QString name(SearchTimeRange range);
std::optional<SearchTimeRange> fromName(const QString& name);
// 0 for any, else 1, 7, 30 or 365.
int days(SearchTimeRange range);

} // namespace searchTimeRange

struct SearchProviderConfig {
    QString id;
    QString name;
    SearchService service = SearchService::bocha;
    QString endpoint;
    int maxResults = 5;
    bool detailed = false;
    SearchTimeRange timeRange = SearchTimeRange::any;
    std::optional<qint64> textProviderId; // set: linked to that model service, uses its key

    bool isLinked() const { return textProviderId.has_value(); }

    // Keys in order: id, name, service, endpoint, maxResults, detailed, timeRange and, only
    // when set, textProviderId.
    Json toJson() const;
    // Strict: required texts, optional typed fields with their defaults; a wrong type throws
    // TypeError, an unknown value name FormatException. The range of maxResults is not tested.
    static SearchProviderConfig fromJson(const Json& object);

    friend bool operator==(const SearchProviderConfig&, const SearchProviderConfig&) = default;
};
