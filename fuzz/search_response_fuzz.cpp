// Search answers and stored source lists come from outside: reading either keeps sources that
// hold to the limits and never carry the key, or fails with the search failure.
#include "core/Text.h"
#include "search/SafeSearchUrl.h"
#include "search/SearchException.h"
#include "search/SearchWire.h"
#include "support/FuzzCheck.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // The slash is a character that percent-encoding changes, so a URL could carry the key in two
    // spellings; both are looked for below.
    const QString key = QStringLiteral("sk-fz/1");
    const QString encodedKey = text::uriComponent(key);
    for (SearchService service : searchService::all) {
        SearchProviderConfig config;
        config.id = QStringLiteral("f");
        config.name = QStringLiteral("F");
        config.service = service;
        config.endpoint = searchService::defaultEndpoint(service);
        config.maxResults = 3;
        // Parity of the input length picks the setting, so the body gives up no byte for it: 10
        // bytes turn it on, 11 turn it off.
        config.detailed = size % 2 == 0;
        // Only SearchException counts as a refusal; another exception type leaves the function and
        // stops the fuzzer.
        try {
            const QList<SearchSource> sources = searchWire::readResponse(config, key, body);
            // Success means one to three sources here; a reader left with none has to throw, not
            // return an empty list.
            check(!sources.isEmpty() && sources.size() <= config.maxResults);
            for (const SearchSource& source : sources) {
                check(safeSearchUrl(source.url).has_value());
                check(!source.url.contains(key) && !source.url.contains(encodedKey));
                check(!source.title.contains(key) && !source.excerpt.contains(key));
                check(text::codePointLength(source.title) <= 200);
                check(text::codePointLength(source.excerpt) <= 2000);
                check(!source.publishedAt || text::codePointLength(*source.publishedAt) <= 100);
            }
        } catch (const SearchException&) {
        }
    }
    // The same bytes now serve as a stored list, outside any try: unusable text has to give a
    // list, possibly empty, and not an exception.
    const QList<SearchSource> stored = SearchSource::decode(QString::fromUtf8(body));
    check(stored.size() <= 10);
    if (!stored.isEmpty()) {
        check(SearchSource::decode(SearchSource::encode(stored)) == stored);
    }
    return 0;
}
