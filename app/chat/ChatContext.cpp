/*
 * Estimates the token cost of text, cuts a conversation down to the newest turns that fit a
 * window, and tells from an error body whether a service refused a request for its length. Both
 * select overloads pass their entries to keptStart, with jsonIsUser and jsonContentTokens to read
 * them, and return the tail from the index it gives. isServerLimit works apart from that: it
 * reduces the body to its error text and searches this for markers and patterns. The tables and
 * patterns are constant and shared by all calls.
 */
#include "chat/ChatContext.h"

#include "i18n/I18n.h"

#include <QRegularExpression>

namespace {

// Letters, digits and the blank are cheap: three of them make one token.
constexpr std::array<bool, 128> wordCharacters = [] {
    // Filled at compile time and indexed by the character itself, so a caller must first make sure
    // that the value is below 128.
    std::array<bool, 128> table{};
    for (int c = 'a'; c <= 'z'; ++c) {
        table[c] = true;
    }
    for (int c = 'A'; c <= 'Z'; ++c) {
        table[c] = true;
    }
    for (int c = '0'; c <= '9'; ++c) {
        table[c] = true;
    }
    table[' '] = true;
    return table;
}();

// Fields that are absent or not strings are skipped: a numeric code beside the message "prompt is
// too long" leaves just the message. With no usable field the result is empty, and no marker or
// pattern matches that.
QString joinedErrorFields(const Json& object) {
    QStringList parts;
    for (const char* name : {"code", "type", "message"}) {
        const auto found = object.find(name);
        if (found != object.end() && found->is_string()) {
            parts.append(QString::fromStdString(found->get<std::string>()));
        }
    }
    return parts.join(QLatin1Char(' '));
}

// The text of an error body that the patterns are matched against.
QString errorText(const QString& body) {
    const auto parsed = json::parse(body.toUtf8());
    // A body that is not JSON, such as plain text, is searched whole; JSON that is not an object
    // gives an empty text instead.
    if (!parsed) {
        return body;
    }
    if (!parsed->is_object()) {
        return QString();
    }
    const auto error = parsed->find("error");
    if (error != parsed->end() && error->is_string()) {
        return QString::fromStdString(error->get<std::string>());
    }
    if (error != parsed->end() && error->is_object()) {
        return joinedErrorFields(*error);
    }
    // Without an error member, or with one that is neither text nor object, the fields are looked
    // for at the top level.
    return joinedErrorFields(*parsed);
}

// "." in these patterns stands for any character but a line terminator.
#define TAVRINE_ANY "[^\\n\\r\\x{2028}\\x{2029}]"

// Matched against lower-case text, so new patterns must be in lower case. The bounded gaps tie
// both halves to one line and to 80 characters: "input token count (9000) exceeds" matches through
// its short gap.
const std::array<QRegularExpression, 5>& limitPatterns() {
    static const std::array<QRegularExpression, 5> patterns{
        QRegularExpression(QStringLiteral("(maximum|max) context (length|window)")),
        QRegularExpression(QStringLiteral("(prompt|input|context|messages?) (is |are )?too long")),
        QRegularExpression(
            QStringLiteral("(context length|context window)" TAVRINE_ANY "{0,80}(exceed|limit)")),
        QRegularExpression(
            QStringLiteral("input token count" TAVRINE_ANY "{0,80}(exceed|maximum)")),
        QRegularExpression(QStringLiteral("input length" TAVRINE_ANY
                                          "{0,80}(less than|smaller than|exceed|maximum)")),
    };
    return patterns;
}

// Matched against the text as received; "输入内容过长" matches with two characters in the gap.
const QRegularExpression& chineseLimitPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("(上下文|输入|提示词)" TAVRINE_ANY "{0,30}(超出|超过|过长)"));
    return pattern;
}

#undef TAVRINE_ANY

} // namespace

ChatContextException::ChatContextException()
    : AppException(T(key())) {}

QString ChatContextException::key() {
    return QStringLiteral("i18n.context_limit_local");
}

// Word characters are pooled over the whole text, not per word. "Hi, 你好" has three of them (1
// token), a comma (1) and two characters at 2 each, which makes 6.
qint64 ChatContext::estimateTokens(QStringView text) {
    qint64 cost = 0;
    qint64 words = 0;
    const char16_t* units = text.utf16();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = units[i];
        if (unit < 128) {
            if (wordCharacters[unit]) {
                ++words;
            } else {
                ++cost;
            }
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size &&
                   QChar::isLowSurrogate(units[i + 1])) {
            cost += 3;
            // The low half was paid for with the pair; visited again, it would add 2 more.
            ++i;
        } else {
            // Below U+10000, unpaired surrogates included.
            cost += 2;
        }
    }
    // Rounds up: no word characters cost 0, one costs 1, four cost 2.
    return cost + (words + 2) / 3;
}

// Well-formed text must cost the same here as in estimateTokens, so the weights of the two have to
// change together.
qint64 ChatContext::estimateTokensUtf8(std::string_view text) {
    qint64 cost = 0;
    qint64 words = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            if (wordCharacters[lead]) {
                ++words;
            } else {
                ++cost;
            }
            ++i;
            continue;
        }
        // The length and smallest value of a well-formed sequence starting with this byte.
        std::size_t length = 0;
        char32_t value = 0;
        // Rejects overlong forms: the bytes C0 80 decode to 0, which is below 0x80.
        char32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
            minimum = 0x10000;
        }
        // Length is still 0 for a stray continuation byte or a lead from F8 up. The size test
        // comes before the loop because the loop reads up to length bytes.
        bool valid = length != 0 && i + length <= size;
        for (std::size_t k = 1; valid && k < length; ++k) {
            const unsigned char next = bytes[i + k];
            valid = (next & 0xC0) == 0x80;
            value = (value << 6) | (next & 0x3F);
        }
        valid =
            valid && value >= minimum && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
        if (!valid) {
            cost += 2;
            // Steps over one byte only, so the next is judged afresh: E4 followed by "a" costs 2,
            // and the "a" still counts as a word character.
            ++i;
            continue;
        }
        cost += value < 0x10000 ? 2 : 3;
        i += length;
    }
    return cost + (words + 2) / 3;
}

// An entry without the text role "user" starts no turn; keptStart leaves it with the user entry
// before it.
bool ChatContext::jsonIsUser(const Json& entry) {
    if (!entry.is_object()) {
        return false;
    }
    const auto role = entry.find("role");
    return role != entry.end() && role->is_string() &&
           role->get_ref<const std::string&>() == "user";
}

// An entry counted as 0 here still costs keptStart its extra tokens and the per-message overhead.
qint64 ChatContext::jsonContentTokens(const Json& entry) {
    if (!entry.is_object()) {
        return 0;
    }
    const auto content = entry.find("content");
    if (content == entry.end() || content->is_null()) {
        return 0;
    }
    if (content->is_string()) {
        return estimateTokensUtf8(content->get_ref<const std::string&>());
    }
    // Structured content is counted by its JSON text, which never underestimates it.
    const QByteArray dumped = json::dump(*content);
    return estimateTokensUtf8(std::string_view(dumped.constData(), dumped.size()));
}

// With a window of 8192 and a reserve of 1024 the budget is 8192 - 1024 - 256 = 6912. If prompt
// and newest turn take 5000 and the turn before adds 2000, the total of 7000 is too much: that
// turn is dropped, and older ones are not tried.
std::vector<Json> ChatContext::select(const std::vector<Json>& entries,
                                      const std::vector<qint64>& extraTokens, qint64 reserve,
                                      QStringView systemPrompt, qint64 window) {
    const qsizetype start =
        keptStart(std::span<const Json>(entries), std::span<const qint64>(extraTokens), reserve,
                  systemPrompt, window, jsonIsUser, jsonContentTokens);
    return std::vector<Json>(entries.begin() + start, entries.end());
}

std::vector<Json> ChatContext::select(std::vector<Json>&& entries,
                                      const std::vector<qint64>& extraTokens, qint64 reserve,
                                      QStringView systemPrompt, qint64 window) {
    // Found before the list is touched, so when keptStart throws, the caller's entries are still
    // complete.
    const qsizetype start =
        keptStart(std::span<const Json>(entries), std::span<const qint64>(extraTokens), reserve,
                  systemPrompt, window, jsonIsUser, jsonContentTokens);
    entries.erase(entries.begin(), entries.begin() + start);
    return std::move(entries);
}

bool ChatContext::isServerLimit(const QString& body) {
    const QString original = errorText(body);
    const QString lower = original.toLower();
    for (const char* marker : {"context_length_exceeded", "max_context_length",
                               "context_window_exceeded", "prompt_too_long", "input_too_long"}) {
        if (lower.contains(QLatin1String(marker))) {
            return true;
        }
    }
    for (const auto& pattern : limitPatterns()) {
        if (pattern.match(lower).hasMatch()) {
            return true;
        }
    }
    return chineseLimitPattern().match(original).hasMatch();
}

// Only the offered sizes are accepted: "65536" gives 65536, while "64000", an absent value or text
// that is no number gives 32768. The comparison is made in 64 bits, so a huge number cannot wrap
// onto an offered size.
int ChatContext::parseWindow(const std::optional<QString>& stored) {
    bool ok = false;
    const qint64 value = stored.value_or(QString()).toLongLong(&ok, 10);
    if (ok) {
        for (const int window : windows) {
            if (window == value) {
                return window;
            }
        }
    }
    return defaultWindow;
}

// 524288 / 1024 gives "512K Token". The division drops a remainder, which none of the offered
// sizes has.
QString ChatContext::windowLabel(int window) {
    if (window >= 1048576) {
        return QStringLiteral("1M Token");
    }
    return QString::number(window / 1024) + QStringLiteral("K Token");
}
