/*
 * Keeps one fixed table of addresses, text keys and a switch per search service, and looks entries
 * up by service. The table is built once, on first use, and callers get references into it instead
 * of copies. Two small helpers turn an address into its short display form and a time range into a
 * label key. The texts held here are translation keys, so whoever shows them has to translate them
 * first.
 */
#include "search/SearchServicePages.h"

#include "core/VendorHosts.h"

#include <array>

namespace {

using L = QLatin1StringView;
namespace pages = vendorHosts::searchPages;

const std::array<SearchServicePages, 4>& table() {
    // A function-local static is built on the first call and then lives until the program ends, so
    // a reference returned by of() stays valid.
    static const std::array<SearchServicePages, 4> entries{{
        {SearchService::bocha, vendorHosts::httpsUrl(pages::bochaConsole, L("/api-keys")),
         vendorHosts::httpsUrl(pages::bochaDocs, L("/wiki/pricing")),
         QStringLiteral("i18n.pay_as_you_go"), QStringLiteral("i18n.usage_based_pricing_add_funds"),
         false},
        {SearchService::tavily, vendorHosts::httpsUrl(pages::tavilyConsole, L("/")),
         vendorHosts::httpsUrl(pages::tavilyDocs, L("/documentation/api-credits")),
         QStringLiteral("i18n.free_credits_available"),
         QStringLiteral("i18n.1_000_free_credits_per"), true},
        {SearchService::exa, vendorHosts::httpsUrl(pages::exaConsole, L("/api-keys")),
         vendorHosts::httpsUrl(pages::exaSite, L("/pricing")),
         QStringLiteral("i18n.free_credits_available"),
         QStringLiteral("i18n.us_10_in_free_credits"), true},
        {SearchService::deepseek,
         vendorHosts::httpsUrl(vendorHosts::consoles::deepSeek, L("/api_keys")),
         vendorHosts::httpsUrl(pages::deepSeekDocs, L("/guides/web_search#billing")),
         QStringLiteral("i18n.pay_as_you_go"), QStringLiteral("i18n.deepseek_search_billing"),
         true},
    }};
    return entries;
}

} // namespace

namespace searchServicePages {

const SearchServicePages& of(SearchService service) {
    for (const SearchServicePages& entry : table()) {
        if (entry.service == service) {
            return entry;
        }
    }
    // A service without a table entry gets the first one, bocha, so the lookup needs no empty
    // result.
    return table().front();
}

QString withoutScheme(const QString& url) {
    const qsizetype slashes = url.indexOf(QLatin1String("//"));
    return slashes < 0 ? url : url.mid(slashes + 2);
}

QString timeRangeLabel(SearchTimeRange range) {
    switch (range) {
    case SearchTimeRange::any:
        return QStringLiteral("i18n.any_time");
    case SearchTimeRange::day:
        return QStringLiteral("i18n.past_day");
    case SearchTimeRange::week:
        return QStringLiteral("i18n.past_week");
    case SearchTimeRange::month:
        return QStringLiteral("i18n.past_month");
    case SearchTimeRange::year:
        return QStringLiteral("i18n.past_year");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new range lacks a label.
    return {};
}

} // namespace searchServicePages
