/*
 * Turns a search service record into its stored JSON object and back, and holds the tables that
 * give the two enums their stored names, labels, default endpoints and day counts. Writing sends
 * each enum through its name function; reading goes through fromName, which hands that same
 * function to enumNamed, so one switch per enum serves both directions. The fields are read in
 * turn and the first bad one ends the read with an exception, so a half-filled record is not
 * returned.
 */
#include "core/SearchProviderConfig.h"

#include "core/EnumNames.h"
#include "core/Errors.h"
#include "core/VendorHosts.h"

#include <algorithm>
#include <climits>

namespace {

// Does not return, which lets fromJson dereference its optional straight after the check. Both
// texts go into one arg() call, so a "%1" inside the bad name is shown as it is and not replaced.
[[noreturn]] void unknownName(const char* what, const QString& name) {
    throw FormatException(QStringLiteral("unknown %1 \"%2\"").arg(QLatin1String(what), name));
}

} // namespace

namespace searchService {

// These texts end up in saved settings: after changing one, records written earlier would fail to
// load with FormatException. The empty string at the end is reached only by a value outside the
// enum.
QString name(SearchService service) {
    switch (service) {
    case SearchService::bocha:
        return QStringLiteral("bocha");
    case SearchService::tavily:
        return QStringLiteral("tavily");
    case SearchService::exa:
        return QStringLiteral("exa");
    case SearchService::deepseek:
        return QStringLiteral("deepseek");
    }
    return {};
}

// Works from `all` and `name` alone, so a new enumerator has to enter both before its stored text
// can be read back.
std::optional<SearchService> fromName(const QString& text) {
    return enumNamed(all, name, text);
}

QString label(SearchService service) {
    switch (service) {
    case SearchService::bocha:
        return QStringLiteral("i18n.bocha");
    case SearchService::tavily:
        return QStringLiteral("Tavily");
    case SearchService::exa:
        return QStringLiteral("Exa");
    case SearchService::deepseek:
        return QStringLiteral("DeepSeek");
    }
    return {};
}

QString defaultEndpoint(SearchService service) {
    switch (service) {
    case SearchService::bocha:
        return vendorHosts::httpsUrl(vendorHosts::bocha, QLatin1StringView("/v1/web-search"));
    case SearchService::tavily:
        return vendorHosts::httpsUrl(vendorHosts::tavily, QLatin1StringView("/search"));
    case SearchService::exa:
        return vendorHosts::httpsUrl(vendorHosts::exa, QLatin1StringView("/search"));
    // Shares the function that derivedFor and searchMayBorrowKey use, since the key rule compares
    // the endpoint as exact text.
    case SearchService::deepseek:
        return deepSeekSearchEndpoint();
    }
    return {};
}

QString deepSeekSearchEndpoint() {
    // DeepSeek searches on the model vendor's own API host.
    return vendorHosts::httpsUrl(vendorHosts::deepSeek, QLatin1StringView("/v1/tools/search"));
}

} // namespace searchService

namespace searchTimeRange {

QString name(SearchTimeRange range) {
    switch (range) {
    case SearchTimeRange::any:
        return QStringLiteral("any");
    case SearchTimeRange::day:
        return QStringLiteral("day");
    case SearchTimeRange::week:
        return QStringLiteral("week");
    case SearchTimeRange::month:
        return QStringLiteral("month");
    case SearchTimeRange::year:
        return QStringLiteral("year");
    }
    return {};
}

std::optional<SearchTimeRange> fromName(const QString& text) {
    return enumNamed(all, name, text);
}

// Fixed lengths, not calendar ones: a month is 30 days whatever the month, and a year 365 even in
// a leap year.
int days(SearchTimeRange range) {
    switch (range) {
    case SearchTimeRange::any:
        return 0;
    case SearchTimeRange::day:
        return 1;
    case SearchTimeRange::week:
        return 7;
    case SearchTimeRange::month:
        return 30;
    case SearchTimeRange::year:
        return 365;
    }
    return 0;
}

} // namespace searchTimeRange

Json SearchProviderConfig::toJson() const {
    Json object = Json::object();
    object["id"] = json::toStd(id);
    object["name"] = json::toStd(name);
    object["service"] = json::toStd(searchService::name(service));
    object["endpoint"] = json::toStd(endpoint);
    object["maxResults"] = maxResults;
    object["detailed"] = detailed;
    object["timeRange"] = json::toStd(searchTimeRange::name(timeRange));
    // Left out when unset rather than written as null; reading the object back then gives an
    // unlinked record again.
    if (textProviderId) {
        object["textProviderId"] = *textProviderId;
    }
    return object;
}

SearchProviderConfig SearchProviderConfig::fromJson(const Json& object) {
    if (!object.is_object()) {
        throw TypeError(QStringLiteral("a search service must be an object"));
    }
    SearchProviderConfig config;
    config.id = json::requireString(object, "id");
    config.name = json::requireString(object, "name");
    const QString serviceName = json::requireString(object, "service");
    const std::optional<SearchService> service = searchService::fromName(serviceName);
    if (!service) {
        unknownName("search service", serviceName);
    }
    config.service = *service;
    config.endpoint = json::requireString(object, "endpoint");
    // Without the key the default of 5 stays. A stored 3000000000 becomes 2147483647, while 0 or
    // -4 comes through unchanged.
    if (const auto maxResults = json::optionalInt(object, "maxResults")) {
        // Out-of-range counts are kept as read (the save check refuses them); only a value
        // that int cannot hold is clamped so it still reads as out of range.
        config.maxResults = static_cast<int>(std::clamp<qint64>(*maxResults, INT_MIN, INT_MAX));
    }
    config.detailed = json::optionalBool(object, "detailed").value_or(false);
    // A missing range keeps `any`, but a present and unknown one, such as "hour", fails the whole
    // read instead of quietly falling back.
    if (const auto rangeName = json::optionalString(object, "timeRange")) {
        const std::optional<SearchTimeRange> range = searchTimeRange::fromName(*rangeName);
        if (!range) {
            unknownName("time range", *rangeName);
        }
        config.timeRange = *range;
    }
    // Taken as it stands: whether that model service still exists is settled later, in
    // serviceLinks::searchMayBorrowKey.
    config.textProviderId = json::optionalInt(object, "textProviderId");
    return config;
}
