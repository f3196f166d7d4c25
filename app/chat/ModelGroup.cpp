#include "chat/ModelGroup.h"

#include <QHash>

#include <algorithm>

namespace {

constexpr qsizetype minimumIds = 20;
constexpr qsizetype minimumGroupSize = 3;
constexpr qsizetype minimumGroupedIds = 8;

// A letter followed by letters, digits, "_" or "."; Unicode letters (L*) and decimal digits
// (Nd), tested per code point.
bool isVendorWord(QStringView text) {
    bool first = true;
    for (const char32_t codePoint : text.toUcs4()) {
        const bool letter = QChar::isLetter(codePoint);
        if (first ? !letter
                  : !(letter || QChar::isDigit(codePoint) || codePoint == U'_' ||
                      codePoint == U'.')) {
            return false;
        }
        first = false;
    }
    return !first;
}

// The prefix an id is grouped under, or none.
std::optional<QStringView> prefixOf(const QString& id) {
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    const qsizetype dash = id.indexOf(QLatin1Char('-'));
    const bool bySlash = slash > 0;
    const qsizetype cut = bySlash ? slash : dash;
    if (cut < 2 || cut == id.size() - 1) {
        return std::nullopt;
    }
    const QStringView prefix = QStringView(id).left(cut);
    if (!bySlash && !isVendorWord(prefix)) {
        return std::nullopt;
    }
    return prefix;
}

struct Bucket {
    QString label;
    QStringList ids;
};

} // namespace

std::optional<std::vector<ModelGroup>> groupModelsByPrefix(const QStringList& ids) {
    if (ids.size() < minimumIds) {
        return std::nullopt;
    }
    std::vector<Bucket> buckets;
    QHash<QString, std::size_t> bucketOfKey;
    QStringList ungrouped;
    for (const QString& id : ids) {
        const auto prefix = prefixOf(id);
        if (!prefix) {
            ungrouped.append(id);
            continue;
        }
        const QString key = prefix->toString().toLower();
        auto found = bucketOfKey.constFind(key);
        if (found == bucketOfKey.constEnd()) {
            found = bucketOfKey.insert(key, buckets.size());
            buckets.push_back({prefix->toString(), {}});
        }
        buckets[*found].ids.append(id);
    }

    std::vector<ModelGroup> kept;
    qsizetype grouped = 0;
    QStringList others = std::move(ungrouped);
    for (Bucket& bucket : buckets) {
        if (bucket.ids.size() >= minimumGroupSize) {
            grouped += bucket.ids.size();
            kept.push_back({std::move(bucket.label), std::move(bucket.ids)});
        } else {
            others.append(bucket.ids);
        }
    }
    const bool oneGroupHoldsAll = kept.size() == 1 && grouped == ids.size();
    if (grouped < minimumGroupedIds || oneGroupHoldsAll) {
        return std::nullopt;
    }
    // Keys are the lower-cased labels, so no two labels compare equal.
    std::sort(kept.begin(), kept.end(), [](const ModelGroup& a, const ModelGroup& b) {
        return a.name.toLower() < b.name.toLower();
    });
    if (!others.isEmpty()) {
        std::sort(others.begin(), others.end());
        kept.push_back({QStringLiteral("i18n.other_models"), std::move(others)});
    }
    return kept;
}
