/*
 * Walks UTF-16 text by whole code points, so that trimming, counting and clipping treat a
 * surrogate pair as one character. The helpers codePointAt and codePointBefore return a code point
 * with its length in units, and the loops advance by that length. An unpaired surrogate counts as
 * a code point of one unit, so every such loop still moves on. The remaining functions cut by
 * units, fold blanks, or convert to and from UTF-8. None keeps state, and the argument is left
 * unchanged.
 */
#include "core/Text.h"

#include <QStringDecoder>

#include <algorithm>

namespace text {

// The range ends at U+200A, so the zero-width space U+200B is not trimmed, while U+FEFF is.
bool isTrimSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

namespace {

// The code point that ends at index end (exclusive), and its length in units.
std::pair<char32_t, qsizetype> codePointBefore(const QString& value, qsizetype end) {
    // Needs end >= 1; the loop in trimmed guarantees it by running only while end > begin.
    const QChar last = value.at(end - 1);
    if (last.isLowSurrogate() && end >= 2 && value.at(end - 2).isHighSurrogate()) {
        return {QChar::surrogateToUcs4(value.at(end - 2), last), 2};
    }
    return {last.unicode(), 1};
}

std::pair<char32_t, qsizetype> codePointAt(const QString& value, qsizetype index) {
    const QChar first = value.at(index);
    // A high surrogate in the last position, or one without a low surrogate after it, falls
    // through and is returned alone.
    if (first.isHighSurrogate() && index + 1 < value.size() &&
        value.at(index + 1).isLowSurrogate()) {
        return {QChar::surrogateToUcs4(first, value.at(index + 1)), 2};
    }
    return {first.unicode(), 1};
}

} // namespace

QString trimmed(const QString& value) {
    qsizetype begin = 0;
    qsizetype end = value.size();
    while (begin < end) {
        const auto [c, units] = codePointAt(value, begin);
        if (!isTrimSpace(c)) {
            break;
        }
        begin += units;
    }
    // Stopping at begin makes an all-blank text end with both indexes equal, hence empty. For " a
    // " begin is 1 and end is 2, so one unit is kept.
    while (end > begin) {
        const auto [c, units] = codePointBefore(value, end);
        if (!isTrimSpace(c)) {
            break;
        }
        end -= units;
    }
    return value.mid(begin, end - begin);
}

// Empty text counts as blank.
bool isBlank(const QString& value) {
    for (qsizetype i = 0; i < value.size();) {
        const auto [c, units] = codePointAt(value, i);
        if (!isTrimSpace(c)) {
            return false;
        }
        i += units;
    }
    return true;
}

qsizetype codePointLength(const QString& value) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < value.size(); ++count) {
        i += codePointAt(value, i).second;
    }
    return count;
}

QString clipCodePoints(const QString& value, qsizetype maxCodePoints) {
    if (maxCodePoints <= 0) {
        return {};
    }
    qsizetype index = 0;
    for (qsizetype count = 0; index < value.size() && count < maxCodePoints; ++count) {
        index += codePointAt(value, index).second;
    }
    // With "a", an emoji and "b" (4 units) and a limit of 2, index goes 1, then 3, so the pair
    // stays whole.
    return index >= value.size() ? value : value.left(index);
}

qsizetype safeCutIndex(const QString& value, qsizetype maxUnits) {
    if (maxUnits <= 0) {
        return 0;
    }
    if (maxUnits >= value.size()) {
        return value.size();
    }
    // Here maxUnits lies between 1 and size - 1, so both reads are in range. For "a" plus an
    // emoji, a cut at 2 would fall inside the pair and moves back to 1.
    if (value.at(maxUnits - 1).isHighSurrogate() && value.at(maxUnits).isLowSurrogate()) {
        return maxUnits - 1;
    }
    return maxUnits;
}

QString cutUnits(const QString& value, qsizetype maxUnits) {
    const qsizetype index = safeCutIndex(value, maxUnits);
    return index >= value.size() ? value : value.left(index);
}

QString collapseWhitespace(const QString& value) {
    // Every trim-set character lies in the Basic Multilingual Plane, so surrogates are copied
    // through unit by unit.
    QString result(value.size(), Qt::Uninitialized);
    // The output never outgrows the input, so one buffer of the input's size is enough and is
    // shortened at the end. Runs at either end also leave one blank.
    QChar* out = result.data();
    bool inRun = false;
    for (const QChar unit : value) {
        if (!unit.isSurrogate() && isTrimSpace(unit.unicode())) {
            if (!inRun) {
                *out++ = QLatin1Char(' ');
            }
            inRun = true;
        } else {
            *out++ = unit;
            inRun = false;
        }
    }
    result.truncate(out - result.constData());
    return result;
}

bool isControlCharacter(char32_t codePoint) {
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

bool hasControlCharacter(const QString& value) {
    // Checking single units is enough, since surrogates lie outside both control ranges.
    return std::any_of(value.cbegin(), value.cend(),
                       [](QChar c) { return isControlCharacter(c.unicode()); });
}

QString uriComponent(const QString& value) {
    // Letters, digits and - . _ ~ are always kept; the marks listed here are kept as well.
    return QString::fromLatin1(value.toUtf8().toPercentEncoding(QByteArrayLiteral("!*'()")));
}

std::optional<QString> decodeUtf8Strict(QByteArrayView bytes) {
    // The initial byte order mark is kept: strict decoding loses nothing.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString result = decoder.decode(bytes);
    // Stateless decoding also counts a sequence cut off at the end as an error, instead of waiting
    // for more bytes.
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return result;
}

QString replaceLoneSurrogates(const QString& value) {
    QString result = value;
    for (qsizetype i = 0; i < result.size(); ++i) {
        const QChar unit = result.at(i);
        if (unit.isHighSurrogate() && i + 1 < result.size() && result.at(i + 1).isLowSurrogate()) {
            // Skips the low half, which the next pass would otherwise take for a lone surrogate.
            ++i;
        } else if (unit.isSurrogate()) {
            result[i] = QChar::ReplacementCharacter;
        }
    }
    return result;
}

} // namespace text
