/*
 * Builds the HTTP request for each kind of search service and turns the service's answer into a
 * list of sources, without sending anything itself. prepare() checks the settings, cuts the query
 * and has requestBody() write the service's own JSON. readResponse() checks the answer, finds the
 * result array and passes its elements to one ResultWalk, which filters, cleans and removes
 * duplicates. Failed checks throw a SearchException with a translated text. The current time is a
 * parameter, so the same input gives the same request.
 */
#include "search/SearchWire.h"

#include "core/KeyRedaction.h"
#include "core/Text.h"
#include "i18n/I18n.h"
#include "search/SafeSearchUrl.h"
#include "search/SearchException.h"

#include <QSet>

namespace searchWire {

namespace {

// The LL suffixes keep the product, 86,400,000,000, in 64 bits; it would overflow a 32-bit int.
constexpr qint64 microsPerDay = 86'400LL * 1'000'000LL;

// Being noreturn, it lets callers go on after a check as if it had passed, for example by
// dereferencing an optional.
[[noreturn]] void fail(const char* key) {
    throw SearchException(T(QString::fromLatin1(key)));
}

QString trimEnd(const QString& value) {
    qsizetype end = value.size();
    while (end > 0) {
        char32_t codePoint = value.at(end - 1).unicode();
        qsizetype width = 1;
        // A character outside the basic plane takes two UTF-16 units. Both are judged and removed
        // together, so the cut cannot leave half a pair behind.
        if (end >= 2 && value.at(end - 1).isLowSurrogate() && value.at(end - 2).isHighSurrogate()) {
            codePoint = QChar::surrogateToUcs4(value.at(end - 2), value.at(end - 1));
            width = 2;
        }
        if (!text::isTrimSpace(codePoint)) {
            break;
        }
        end -= width;
    }
    return value.left(end);
}

// The value under key as a text, or nullopt when absent, null or of another type.
std::optional<QString> textOf(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return json::toQString(found->get_ref<const std::string&>());
}

bool isAbsentOrNull(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() || found->is_null();
}

// The value under the first key, or under the second when the first is absent or null.
const Json* firstPresent(const Json& object, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const auto found = object.find(key);
        // Only absent or null moves on to the next key. A value of the wrong type is returned and
        // ends the search, so {"summary": 5, "snippet": "x"} yields the number, which asText()
        // then turns into no text.
        if (found != object.end() && !found->is_null()) {
            return &*found;
        }
    }
    return nullptr;
}

std::optional<QString> asText(const Json* value) {
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return json::toQString(value->get_ref<const std::string&>());
}

bool usable(const std::optional<QString>& value) {
    return value && !text::isBlank(*value);
}

// Page text of one result, before cleaning; nullopt or blank drops the result.
std::optional<QString> pageText(const SearchProviderConfig& config, const Json& element) {
    switch (config.service) {
    case SearchService::tavily:
        return textOf(element, "content");
    case SearchService::exa: {
        // Highlights stand in only when "text" is absent or null. A blank or non-text "text" is
        // final and drops the result.
        if (!isAbsentOrNull(element, "text")) {
            return textOf(element, "text");
        }
        const auto highlights = element.find("highlights");
        if (highlights == element.end() || highlights->is_null()) {
            return std::nullopt;
        }
        // A wrong type here fails the whole response, unlike parts of the wrong type inside the
        // array, which are just skipped.
        if (!highlights->is_array()) {
            fail("i18n.invalid_search_response_check");
        }
        QStringList parts;
        for (const Json& part : *highlights) {
            if (part.is_string()) {
                parts.append(json::toQString(part.get_ref<const std::string&>()));
            }
        }
        // An empty array joins to an empty text, which the caller drops as blank.
        return parts.join(QLatin1Char('\n'));
    }
    case SearchService::bocha:
        return asText(firstPresent(element, {"summary", "snippet"}));
    case SearchService::deepseek: {
        // Each candidate must be usable, so a blank "content" falls through to "summary" and then
        // "snippet". This differs from bocha above, where a blank "summary" hides the snippet.
        if (config.detailed) {
            if (auto content = textOf(element, "content"); usable(content)) {
                return content;
            }
        }
        for (const char* key : {"summary", "snippet"}) {
            if (auto value = textOf(element, key); usable(value)) {
                return value;
            }
        }
        return QString();
    }
    }
    return std::nullopt;
}

// Decides for one response which elements become sources. It remembers the addresses already met,
// so a new walk is needed for each response, and it holds the configuration by reference, so that
// must outlive it.
class ResultWalk {
public:
    ResultWalk(const SearchProviderConfig& config, const QString& apiKey)
        : config_(config)
        , key_(apiKey) {}

    std::optional<SearchSource> keep(const Json& element) {
        const std::optional<QString> url = textOf(element, "url");
        // The length is tested before the costlier checks. The limit counts UTF-16 units, while
        // the limits for the other texts count code points.
        if (!url || url->size() > maxUrlUnits) {
            return std::nullopt;
        }
        // An address that contains the key is dropped, not redacted, because a redacted address
        // would no longer lead to the page.
        if (key_.foundIn(*url)) {
            return std::nullopt;
        }
        const std::optional<QUrl> parsed = safeSearchUrl(*url);
        if (!parsed) {
            return std::nullopt;
        }
        // Addresses are compared exactly as received, so two that differ only in a final slash
        // both count as new.
        if (seen_.contains(*url)) {
            return std::nullopt;
        }
        // Met from here on, even when this element is dropped for lack of text.
        seen_.insert(*url);
        // Since the address is already recorded, a later element with the same address is dropped
        // even if it has text and this one had none.
        const std::optional<QString> page = pageText(config_, element);
        if (!usable(page)) {
            return std::nullopt;
        }
        const std::optional<QString> title = asText(firstPresent(element, {"title", "name"}));
        const std::optional<QString> publishedAt = asText(
            firstPresent(element, {"publishedDate", "datePublished", "published_date", "date"}));

        SearchSource source;
        source.title = clean(usable(title) ? *title : parsed->host(), maxTitleCodePoints);
        source.url = *url;
        source.excerpt = clean(text::trimmed(*page), maxExcerptCodePoints);
        if (publishedAt) {
            source.publishedAt = clean(*publishedAt, maxPublishedAtCodePoints);
        }
        return source;
    }

private:
    QString clean(const QString& value, int maxCodePoints) const {
        // Redaction comes before clipping. Cutting first could split a key at the limit and leave
        // a piece that no longer matches it.
        return text::clipCodePoints(key_.redact(value), maxCodePoints);
    }

    const SearchProviderConfig& config_;
    KeyRedactor key_;
    QSet<QString> seen_;
};

// Returns null when a needed key is missing. What it does return may still be of another type, so
// the caller has to check for an array.
const Json* resultArray(const SearchProviderConfig& config, const Json& root) {
    if (config.service != SearchService::bocha) {
        const auto results = root.find("results");
        return results == root.end() ? nullptr : &*results;
    }
    // "data" (else the root), then "webPages" and "value" for as long as each step is an object.
    const Json* step = &root;
    if (const auto found = root.find("data"); found != root.end() && !found->is_null()) {
        step = &*found;
    }
    for (const char* key : {"webPages", "value"}) {
        // Stopping at a non-object accepts shorter nestings: {"data": [...]} gives that array at
        // once, while {"data": {"webPages": {"value": [...]}}} takes both steps.
        if (!step->is_object()) {
            break;
        }
        const auto found = step->find(key);
        if (found == step->end()) {
            return nullptr;
        }
        step = &*found;
    }
    return step;
}

bool bochaCodeIsError(const Json& root) {
    const auto code = root.find("code");
    if (code == root.end() || code->is_null()) {
        // An answer without a code is not an error by itself; the later checks for a result array
        // still apply.
        return false;
    }
    if (code->is_number()) {
        // Compared as a double, so 200 and 200.0 both pass. The text "200" passes below, and a
        // code of any other type or value is an error.
        return code->get<double>() != 200.0;
    }
    return !(code->is_string() && code->get_ref<const std::string&>() == "200");
}

} // namespace

bool isAllowedEndpoint(const QUrl& endpoint) {
    // The key is sent to this address, so anything beyond scheme, host, port and path is refused,
    // including a user name or password inside it.
    if (!endpoint.isValid() || endpoint.host().isEmpty() || !endpoint.userInfo().isEmpty() ||
        endpoint.hasQuery() || endpoint.hasFragment()) {
        return false;
    }
    if (endpoint.scheme() == QLatin1String("https")) {
        return true;
    }
    const QString host = endpoint.host();
    // Plain http is accepted for these exact hosts only; another loopback spelling such as "[::1]"
    // is refused.
    return endpoint.scheme() == QLatin1String("http") &&
           (host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") ||
            host == QLatin1String("10.0.2.2"));
}

std::optional<qint64> rangeStartUs(SearchTimeRange range, qint64 nowUs) {
    const int days = searchTimeRange::days(range);
    // Zero days stands for no limit, and the empty result makes the callers leave out the time
    // filter altogether.
    if (days == 0) {
        return std::nullopt;
    }
    return nowUs - days * microsPerDay;
}

QString deepSeekQuery(const QString& query, SearchTimeRange range, qint64 nowUs) {
    QString suffix;
    if (const auto start = rangeStartUs(range, nowUs)) {
        // The first ten characters of the ISO text are the date, so the suffix is 7 + 10 = 17
        // characters long. All are ASCII, so its size equals its code point count.
        suffix = QStringLiteral(" after:") + searchTime::isoUtc(*start).left(10);
    }
    // Room for the suffix is set aside before the query is cut, so a long query loses its own end
    // and not the time filter. Trimming the cut end avoids a double space before "after:".
    const qsizetype room = maxDeepSeekQueryCodePoints - suffix.size();
    return trimEnd(text::clipCodePoints(query, room)) + suffix;
}

QByteArray requestBody(const SearchProviderConfig& config, const QString& query, qint64 nowUs) {
    const std::optional<qint64> start = rangeStartUs(config.timeRange, nowUs);
    Json body = Json::object();
    switch (config.service) {
    case SearchService::bocha: {
        body["query"] = json::toStd(query);
        body["count"] = config.maxResults;
        body["summary"] = true;
        if (start) {
            static const char* const freshness[] = {"", "oneDay", "oneWeek", "oneMonth", "oneYear"};
            // Indexed by the enumerator's numeric value, so the order of the texts must follow the
            // enum. The empty first entry is not sent, because without a start this line is
            // skipped.
            body["freshness"] = freshness[static_cast<int>(config.timeRange)];
        }
        break;
    }
    case SearchService::tavily:
        body["query"] = json::toStd(query);
        body["max_results"] = config.maxResults;
        body["search_depth"] = config.detailed ? "advanced" : "basic";
        body["include_answer"] = false;
        body["include_raw_content"] = false;
        if (start) {
            body["time_range"] = json::toStd(searchTimeRange::name(config.timeRange));
        }
        break;
    case SearchService::exa:
        body["query"] = json::toStd(query);
        body["numResults"] = config.maxResults;
        body["type"] = config.detailed ? "auto" : "fast";
        // A braced list of pairs that start with a text becomes an object, so this gives {"text":
        // {"maxCharacters": 2000}}.
        body["contents"] = {{"text", {{"maxCharacters", 2000}}}};
        if (start) {
            body["startPublishedDate"] = json::toStd(searchTime::isoUtc(*start));
        }
        break;
    case SearchService::deepseek:
        // The time range travels inside the query text here, not in a field of its own as with the
        // other services.
        body["query"] = json::toStd(deepSeekQuery(query, config.timeRange, nowUs));
        body["count"] = config.maxResults;
        body["need_content"] = config.detailed;
        break;
    }
    return json::dump(body);
}

PreparedRequest prepare(const SearchProviderConfig& config, const QString& apiKey,
                        const QString& query, qint64 nowUs) {
    // Strict mode makes a malformed address invalid, where the tolerant default would try to
    // repair it, so the check below judges what was really entered.
    const QUrl endpoint(config.endpoint, QUrl::StrictMode);
    if (!isAllowedEndpoint(endpoint)) {
        fail("i18n.search_endpoints_require_https_local");
    }
    if (text::isBlank(apiKey)) {
        fail("i18n.configure_a_search_service");
    }
    if (config.maxResults < 1 || config.maxResults > 10) {
        fail("i18n.choose_1_to_10_search");
    }
    // Trimming comes first, so leading spaces do not use up the allowance. A query of spaces only
    // becomes empty and is refused below.
    const QString cutQuery = text::clipCodePoints(text::trimmed(query), maxQueryCodePoints);
    if (cutQuery.isEmpty()) {
        fail("i18n.the_search_query_cannot");
    }
    PreparedRequest request;
    request.endpoint = endpoint;
    request.headers.append(
        {QByteArrayLiteral("content-type"), QByteArrayLiteral("application/json; charset=utf-8")});
    // Exa gets the bare key in a header of its own; the other services get it as a bearer token.
    if (config.service == SearchService::exa) {
        request.headers.append({QByteArrayLiteral("x-api-key"), apiKey.toUtf8()});
    } else {
        request.headers.append(
            {QByteArrayLiteral("authorization"), QByteArrayLiteral("Bearer ") + apiKey.toUtf8()});
    }
    request.body = requestBody(config, cutQuery, nowUs);
    return request;
}

QList<SearchSource> readResponse(const SearchProviderConfig& config, const QString& apiKey,
                                 const QByteArray& body) {
    // Tested before parsing, so an oversized answer costs no parse.
    if (body.size() > maxResponseBytes) {
        fail("i18n.search_response_too_large_reduce");
    }
    // The parse also refuses bytes that are not UTF-8.
    const std::optional<Json> root = json::parse(body);
    if (!root || !root->is_object()) {
        fail("i18n.invalid_search_response_check");
    }
    // Any "error" value other than null counts, even false or an empty text, and it fails the
    // response even if results came along.
    if (!isAbsentOrNull(*root, "error") ||
        (config.service == SearchService::bocha && bochaCodeIsError(*root))) {
        fail("i18n.the_search_service_returned");
    }
    const Json* results = resultArray(config, *root);
    if (results == nullptr || !results->is_array()) {
        fail("i18n.invalid_search_response_check");
    }
    ResultWalk walk(config, apiKey);
    QList<SearchSource> sources;
    for (const Json& element : *results) {
        // A stray element that is not an object is skipped, so it does not cost the sound results
        // around it.
        if (!element.is_object()) {
            continue;
        }
        if (std::optional<SearchSource> source = walk.keep(element)) {
            sources.append(std::move(*source));
            // Only kept sources count towards the limit, so with a limit of 5 and two dropped
            // elements the walk goes on to the seventh.
            if (sources.size() >= config.maxResults) {
                break;
            }
        }
    }
    // If everything was filtered out the search fails, so a caller that gets a list can rely on at
    // least one source.
    if (sources.isEmpty()) {
        fail("i18n.no_usable_web_content_was");
    }
    return sources;
}

} // namespace searchWire
