// What the search service editor shows per kind of service: where its keys are made, where its
// prices are told, the pricing texts and whether it offers detailed search; and the labels of
// the time ranges.
#pragma once

#include "core/SearchProviderConfig.h"

#include <QString>

struct SearchServicePages final {
    SearchService service;
    QString consoleUrl;
    QString pricingUrl;
    QString pricingValueKey;
    QString pricingNoteKey;
    bool detailedSwitch;
};

namespace searchServicePages {

const SearchServicePages& of(SearchService service);
// The address without its scheme part (up to and including "//").
QString withoutScheme(const QString& url);
// The label key of a time range.
QString timeRangeLabel(SearchTimeRange range);

} // namespace searchServicePages
