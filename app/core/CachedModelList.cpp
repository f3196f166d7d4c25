/*
 * Turns a fetched model list into JSON text and back, tells whether it belongs to a provider
 * configuration, and tidies model ids. Times are microseconds in memory and milliseconds in the
 * text, so a round trip drops the fraction. Parsing is all or nothing: one missing or unsuitable
 * field yields no list.
 */
#include "core/CachedModelList.h"

#include "core/Errors.h"
#include "core/Json.h"
#include "core/Text.h"

#include <algorithm>

namespace {

// The range of times a calendar date can carry: 100,000,000 days either side of the epoch.
constexpr qint64 maxTimeMs = 8'640'000'000'000'000;

// C++ division rounds towards zero; this rounds down, also before the epoch: -1500 by 1000 gives
// -2, not -1.
qint64 floorDiv(qint64 value, qint64 divisor) {
    const qint64 quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

} // namespace

QString CachedModelList::toJson() const {
    Json models = Json::array();
    for (const QString& id : this->models) {
        models.push_back(json::toStd(id));
    }
    Json object = Json::object();
    object["baseUrl"] = json::toStd(baseUrl);
    object["protocol"] = json::toStd(apiProtocol::wireId(protocol));
    object["models"] = std::move(models);
    object["fetchedAt"] = floorDiv(fetchedAtUs, 1000);
    return QString::fromUtf8(json::dump(object));
}

std::optional<CachedModelList> CachedModelList::tryParse(const QString& text) {
    const std::optional<Json> document = json::parse(text.toUtf8());
    if (!document || !document->is_object()) {
        return std::nullopt;
    }
    const auto baseUrl = document->find("baseUrl");
    const auto protocol = document->find("protocol");
    const auto models = document->find("models");
    const auto fetchedAt = document->find("fetchedAt");
    // An empty model array is refused too, although toJson can write one.
    if (baseUrl == document->end() || !baseUrl->is_string() || protocol == document->end() ||
        !protocol->is_string() || models == document->end() || !models->is_array() ||
        models->empty() || fetchedAt == document->end()) {
        return std::nullopt;
    }
    const std::optional<qint64> ms = json::asInt(*fetchedAt);
    // The bound also protects the multiplication by 1000 below: 8.64e15 ms becomes 8.64e18 µs,
    // still within 64 bits.
    if (!ms || *ms > maxTimeMs || *ms < -maxTimeMs) {
        return std::nullopt;
    }
    CachedModelList list;
    for (const Json& model : *models) {
        if (!model.is_string()) {
            return std::nullopt;
        }
        list.models.append(json::toQString(model.get_ref<const std::string&>()));
    }
    // An unreadable protocol name counts as an unusable text, so the exception does not reach the
    // caller.
    try {
        list.protocol =
            apiProtocol::parse(json::toQString(protocol->get_ref<const std::string&>()));
    } catch (const FormatException&) {
        return std::nullopt;
    }
    list.baseUrl = json::toQString(baseUrl->get_ref<const std::string&>());
    list.fetchedAtUs = *ms * 1000;
    return list;
}

bool CachedModelList::matches(const ProviderConfig& config) const {
    return baseUrl == config.baseUrl && protocol == config.protocol;
}

QStringList normalisedModelIds(const QStringList& ids) {
    QStringList kept;
    kept.reserve(ids.size());
    // Blank ids are dropped; the others keep their exact text, surrounding spaces included.
    for (const QString& id : ids) {
        if (!text::isBlank(id)) {
            kept.append(id);
        }
    }
    // QString's operator< compares UTF-16 code units, case-sensitively.
    std::sort(kept.begin(), kept.end());
    // std::unique removes only neighbouring duplicates, so it relies on the sort: "b", "a", "b"
    // becomes "a", "b".
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return kept;
}
