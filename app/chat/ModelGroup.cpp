#include "chat/ModelGroup.h"

#include <QHash>

#include <algorithm>
#include <unordered_map>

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

// Where an id's prefix ends, or none when the id stays ungrouped; bySlash tells which
// separator cut it.
std::optional<qsizetype> cutOf(const QString& id, bool& bySlash) {
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    bySlash = slash > 0;
    const qsizetype cut = bySlash ? slash : id.indexOf(QLatin1Char('-'));
    if (cut < 2 || cut == id.size() - 1) {
        return std::nullopt;
    }
    return cut;
}

// Looks texts up by a view into an id, so an id that repeats a known spelling costs no copy.
struct ViewHash {
    using is_transparent = void;
    std::size_t operator()(QStringView text) const noexcept { return qHash(text); }
};
struct ViewEqual {
    using is_transparent = void;
    bool operator()(QStringView a, QStringView b) const noexcept { return a == b; }
};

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
    // Each spelling of a prefix is judged and lower-cased once.
    constexpr std::size_t notGrouped = std::size_t(-1);
    std::unordered_map<QString, std::size_t, ViewHash, ViewEqual> bucketOfSpelling;
    QStringList ungrouped;
    for (const QString& id : ids) {
        bool bySlash = false;
        const auto cut = cutOf(id, bySlash);
        if (!cut) {
            ungrouped.append(id);
            continue;
        }
        // With its separator, so a text cut by either is judged by that one's rule.
        const QStringView spelled = QStringView(id).left(*cut + 1);
        auto spelling = bucketOfSpelling.find(spelled);
        if (spelling == bucketOfSpelling.end()) {
            const QString prefix = spelled.chopped(1).toString();
            std::size_t bucket = notGrouped;
            if (bySlash || isVendorWord(prefix)) {
                const QString key = prefix.toLower();
                auto found = bucketOfKey.constFind(key);
                if (found == bucketOfKey.constEnd()) {
                    found = bucketOfKey.insert(key, buckets.size());
                    buckets.push_back({prefix, {}});
                }
                bucket = *found;
            }
            spelling = bucketOfSpelling.emplace(spelled.toString(), bucket).first;
        }
        if (spelling->second == notGrouped) {
            ungrouped.append(id);
        } else {
            buckets[spelling->second].ids.append(id);
        }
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
