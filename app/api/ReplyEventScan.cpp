/*
 * Walks one JSON event a single time, without building a tree, checks its syntax and picks out the
 * few members a streamed reply needs. Scanner descends through value, object and array, passing
 * down a Role that says where it is. For each kept member, match names the key, enter clears older
 * results and chooses the role inside, and keep stores the value once it has been read. Any doubt
 * ends in an empty result, which means the full parse must decide, not that the event is invalid.
 * Strings stay escaped until isString or text asks for them.
 */
#include "api/ReplyEventScan.h"

#include "core/ByteWords.h"
#include "core/Utf8.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace replyEventScan {

namespace {

// Real events nest four levels; anything much deeper goes to the full parse.
constexpr int maxDepth = 64;

// Returns 0 to 15, or -1 for anything else, which lets hex4 tell a bad digit from a zero.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Four hex digits at `p` (with at least four bytes left) or -1.
int hex4(const char* p) {
    // Each digit shifts the earlier ones up by four bits: "00e9" gives 14 * 16 + 9 = 233.
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexValue(p[i]);
        if (digit < 0) {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

// Splits the code point into a lead byte and six-bit tails: 0x20AC becomes E2 82 AC. Surrogates
// are not checked here, so decodeString has to join a pair before it calls this.
void appendUtf8(std::string& out, unsigned codePoint) {
    if (codePoint < 0x80) {
        out += char(codePoint);
    } else if (codePoint < 0x800) {
        out += char(0xC0 | (codePoint >> 6));
        out += char(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += char(0xE0 | (codePoint >> 12));
        out += char(0x80 | ((codePoint >> 6) & 0x3F));
        out += char(0x80 | (codePoint & 0x3F));
    } else {
        out += char(0xF0 | (codePoint >> 18));
        out += char(0x80 | ((codePoint >> 12) & 0x3F));
        out += char(0x80 | ((codePoint >> 6) & 0x3F));
        out += char(0x80 | (codePoint & 0x3F));
    }
}

// The string's value; `raw` has passed the scanner, so every escape in it is well formed.
std::string decodeString(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        const char c = raw[i];
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        // Reads past the backslash without a bounds check, relying on the scanner having refused a
        // string that ends in the middle of an escape.
        const char kind = raw[i + 1];
        i += 2;
        switch (kind) {
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            unsigned codePoint = unsigned(hex4(raw.data() + i));
            i += 4;
            if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
                // The offset of 2 skips the backslash and the u of the second escape, which the
                // scanner has already required after a high surrogate.
                const unsigned low = unsigned(hex4(raw.data() + i + 2));
                i += 6;
                // Each half supplies ten bits: for D83D and DE00 this is 0x10000 + 0xF400 + 0x200
                // = 0x1F600.
                codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
            }
            appendUtf8(out, codePoint);
            break;
        }
        default: // '"', '\\' and '/' stand for themselves
            out += kind;
            break;
        }
    }
    return out;
}

// The place of a container in the event, which decides the keys that matter in it. Inside none,
// and directly inside choices when that is not an array, members are checked for syntax and
// nothing is kept.
enum class Role {
    none,
    root,
    usage,
    message,
    messageUsage,
    choices,
    firstChoice,
    choiceDelta,
    delta,
};

// The meaning of a key after match. The same value can occur in several roles, such as usage at
// the root and in message, so enter and keep need the role as well.
enum class Key {
    other,
    type,
    error,
    usage,
    message,
    choices,
    delta,
    content,
    text,
    count, // one of the usage counts
};

// What a value turned out to be, for the members that are kept.
struct Leaf {
    // Starts as other, so only a value known to be null, a string or a number is ever treated as
    // one.
    enum class Kind { null, string, number, other };
    Kind kind = Kind::other;
    // Filled for strings only: the bytes between the quotes, still escaped, as a view into the
    // scanned data.
    std::string_view raw;
    bool escaped = false;
    std::optional<qint64> count;

    TextMember member() const {
        TextMember result;
        result.raw = raw;
        result.escaped = escaped;
        result.kind = kind == Kind::null     ? TextMember::Kind::null
                      : kind == Kind::string ? TextMember::Kind::string
                                             : TextMember::Kind::other;
        return result;
    }
};

// The position of a name is the index of its slot in counts, so a changed order would move the
// numbers to other slots.
constexpr std::string_view countNames[countKinds] = {
    "prompt_tokens",           "completion_tokens", "input_tokens", "cache_creation_input_tokens",
    "cache_read_input_tokens", "output_tokens",
};

class Scanner {
public:
    Scanner(const char* begin, const char* end)
        : p_(begin)
        , end_(end) {}

    std::optional<EventFields> document() {
        whitespace();
        // An empty input stops here too.
        if (p_ == end_ || *p_ != '{') {
            return std::nullopt; // arrays, scalars, a byte order mark, garbage: the full parse
        }
        if (!object(Role::root, 1)) {
            return std::nullopt;
        }
        whitespace();
        // Anything after the closing brace other than whitespace fails the scan, so two objects in
        // one event are not accepted.
        if (p_ != end_) {
            return std::nullopt;
        }
        // The fields are handed out only once the whole text has passed; a fault near the end
        // discards all that was kept before it.
        return fields_;
    }

private:
    void whitespace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
            ++p_;
        }
    }

    bool literal(std::string_view word) {
        // The length is compared first so memcmp cannot read past the end. A longer word such as
        // "nullx" passes here and fails in afterItem at the x.
        if (std::size_t(end_ - p_) < word.size() ||
            std::memcmp(p_, word.data(), word.size()) != 0) {
            return false;
        }
        p_ += word.size();
        return true;
    }

    // One value at p_; `leaf` learns what it was.
    bool value(Role role, Leaf& leaf, int depth) {
        if (p_ == end_) {
            return false;
        }
        switch (*p_) {
        case '{':
            leaf.kind = Leaf::Kind::other;
            // The role applies to whatever container turns up, even an unexpected one. An array
            // under usage gives its elements the role none, so nothing is kept from it.
            return object(role, depth + 1);
        case '[':
            leaf.kind = Leaf::Kind::other;
            return array(role, depth + 1);
        case '"': {
            ++p_;
            const char* begin = p_;
            if (!string(leaf.escaped)) {
                return false;
            }
            leaf.kind = Leaf::Kind::string;
            // string stops after the closing quote, so one byte is taken off to leave it out of
            // the view.
            leaf.raw = std::string_view(begin, std::size_t(p_ - 1 - begin));
            return true;
        }
        case 't':
            leaf.kind = Leaf::Kind::other;
            return literal("true");
        case 'f':
            leaf.kind = Leaf::Kind::other;
            return literal("false");
        case 'n':
            leaf.kind = Leaf::Kind::null;
            return literal("null");
        // Whatever begins no other value is tried as a number, which refuses all but a digit or a
        // minus sign. This also catches a stray bracket after a trailing comma in an array.
        default:
            leaf.kind = Leaf::Kind::number;
            return number(leaf.count);
        }
    }

    bool object(Role role, int depth) {
        // The root counts as depth 1, so 64 nested containers pass and the 65th ends the scan.
        // This bounds the recursion through value, object and array.
        if (depth > maxDepth) {
            return false;
        }
        ++p_; // '{'
        // Set here and not in keep, so it holds only when the value of message really is an
        // object; enter has cleared it beforehand.
        if (role == Role::message) {
            fields_.messageObject = true;
        }
        // Members of other containers are only checked.
        const bool keeps = role == Role::root || role == Role::usage || role == Role::message ||
                           role == Role::messageUsage || role == Role::firstChoice ||
                           role == Role::choiceDelta || role == Role::delta;
        whitespace();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        while (true) {
            // Also refuses a trailing comma: after it the loop expects another key and finds the
            // closing brace.
            if (p_ == end_ || *p_ != '"') {
                return false;
            }
            ++p_;
            const char* keyBegin = p_;
            bool escaped = false;
            if (!string(escaped)) {
                return false;
            }
            const std::string_view rawKey(keyBegin, std::size_t(p_ - 1 - keyBegin));
            whitespace();
            if (p_ == end_ || *p_ != ':') {
                return false;
            }
            ++p_;
            whitespace();
            int countIndex = -1;
            // Containers that keep nothing skip match, which saves comparing and decoding their
            // keys.
            const Key key = keeps ? match(role, rawKey, escaped, countIndex) : Key::other;
            Leaf leaf;
            // enter runs before the value is read and keep after it. Were the clearing done later,
            // it would wipe out what the nested members have just stored.
            if (!value(enter(role, key), leaf, depth)) {
                return false;
            }
            // For containers such as usage or delta, keep does nothing, since their members were
            // stored on the way through.
            if (key != Key::other) {
                keep(role, key, countIndex, leaf);
            }
            const After next = afterItem('}');
            if (next != After::more) {
                return next == After::closed;
            }
        }
    }

    // What follows a member or an element: a comma (more follow), the container's closing
    // bracket, or anything else.
    enum class After { more, closed, malformed };
    After afterItem(char close) {
        whitespace();
        if (p_ == end_) {
            return After::malformed;
        }
        if (*p_ == ',') {
            ++p_;
            whitespace();
            return After::more;
        }
        if (*p_ == close) {
            ++p_;
            return After::closed;
        }
        return After::malformed;
    }

    bool array(Role role, int depth) {
        if (depth > maxDepth) {
            return false;
        }
        ++p_; // '['
        whitespace();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        bool first = true;
        while (true) {
            Leaf leaf;
            Role element = Role::none;
            // Only element 0 of choices gets a role that keeps members. The others are checked for
            // syntax, so a second choice cannot overwrite the first one's content.
            if (first && role == Role::choices) {
                element = Role::firstChoice;
            }
            first = false;
            if (!value(element, leaf, depth)) {
                return false;
            }
            const After next = afterItem(']');
            if (next != After::more) {
                return next == After::closed;
            }
        }
    }

    // The key's meaning within a container that keeps members.
    static Key match(Role role, std::string_view raw, bool escaped, int& countIndex) {
        std::string decoded;
        if (escaped) {
            decoded = decodeString(raw);
            raw = decoded;
        }
        switch (role) {
        case Role::root:
            if (raw == "type") {
                return Key::type;
            }
            if (raw == "error") {
                return Key::error;
            }
            if (raw == "usage") {
                return Key::usage;
            }
            if (raw == "message") {
                return Key::message;
            }
            if (raw == "choices") {
                return Key::choices;
            }
            if (raw == "delta") {
                return Key::delta;
            }
            return Key::other;
        case Role::message:
            return raw == "usage" ? Key::usage : Key::other;
        case Role::firstChoice:
            return raw == "delta" ? Key::delta : Key::other;
        case Role::choiceDelta:
            return raw == "content" ? Key::content : Key::other;
        case Role::delta:
            if (raw == "type") {
                return Key::type;
            }
            return raw == "text" ? Key::text : Key::other;
        case Role::usage:
        case Role::messageUsage:
            // countIndex is set only together with Key::count, and keep uses it for no other key.
            for (int i = 0; i < countKinds; ++i) {
                if (raw == countNames[i]) {
                    countIndex = i;
                    return Key::count;
                }
            }
            return Key::other;
        default:
            return Key::other;
        }
    }

    // The role of a member's value. A repeated key replaces what its earlier value left.
    Role enter(Role role, Key key) {
        switch (key) {
        case Key::usage:
            // match yields usage only for the root and for message, so the rest of this case
            // belongs to message.
            if (role == Role::root) {
                // With two usage objects in one event only the later one counts: if the first has
                // input_tokens 5 and the second just output_tokens 7, the input count ends up
                // empty.
                fields_.usage = {};
                return Role::usage;
            }
            fields_.messageUsage = {};
            return Role::messageUsage;
        case Key::message:
            // Clears the nested usage as well, so a second message, or a later null, leaves
            // nothing of the first.
            fields_.messageObject = false;
            fields_.messageUsage = {};
            return Role::message;
        case Key::choices:
            // The content comes from inside choices, so a repeated choices must drop it even when
            // the new array is empty.
            fields_.content = {};
            return Role::choices;
        case Key::delta:
            if (role == Role::root) {
                fields_.deltaType = {};
                fields_.deltaText = {};
                return Role::delta;
            }
            fields_.content = {};
            return Role::choiceDelta;
        default:
            return Role::none;
        }
    }

    void keep(Role role, Key key, int countIndex, const Leaf& leaf) {
        switch (key) {
        // Only the root and the root's delta yield this key, so two targets are enough.
        case Key::type:
            (role == Role::root ? fields_.type : fields_.deltaType) = leaf.member();
            break;
        case Key::error:
            // Any value but null counts as an error, including false, an empty string or an empty
            // object.
            fields_.error = leaf.kind != Leaf::Kind::null;
            break;
        case Key::content:
            fields_.content = leaf.member();
            break;
        case Key::text:
            fields_.deltaText = leaf.member();
            break;
        // A value that is no number, or a number without a count, such as -3 or 1.5, stores an
        // empty count and so also removes one left by an earlier duplicate.
        case Key::count:
            (role == Role::usage ? fields_.usage : fields_.messageUsage).counts[countIndex] =
                leaf.kind == Leaf::Kind::number ? leaf.count : std::nullopt;
            break;
        default:
            break;
        }
    }

    // After the opening quote; stops after the closing one.
    bool string(bool& escaped) {
        escaped = false;
        while (true) {
            // Skips eight bytes at a time while none of them needs a closer look. The steps below
            // take single bytes near a special one and at the end, where fewer than eight are left
            // and a full load would run past the data.
            while (end_ - p_ >= 8 && !byteWords::hasStringSpecial(byteWords::load(p_))) {
                p_ += 8;
            }
            if (p_ == end_) {
                return false;
            }
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c == '\\') {
                // Remembered so that strings without escapes can later be used directly and only
                // the others go through decodeString.
                escaped = true;
                if (!escape()) {
                    return false;
                }
            } else if (c < 0x20) {
                // JSON does not allow raw control characters in a string; a line break has to be
                // written as an escape.
                return false;
            } else if (c < 0x80) {
                ++p_;
            } else if (!utf8Sequence()) {
                return false;
            }
        }
    }

    // At a backslash. A high surrogate must be followed by an escaped low one; a low one may
    // not stand alone.
    bool escape() {
        // Both the backslash and the byte after it must be there before the kind is read.
        if (end_ - p_ < 2) {
            return false;
        }
        const char kind = p_[1];
        p_ += 2;
        switch (kind) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            return true;
        case 'u': {
            if (end_ - p_ < 4) {
                return false;
            }
            const int codePoint = hex4(p_);
            p_ += 4;
            if (codePoint < 0) {
                return false;
            }
            // All six bytes of the second escape are required here because decodeString reads them
            // unchecked. A bad digit makes low -1, which the range test refuses as well.
            if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
                if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') {
                    return false;
                }
                const int low = hex4(p_ + 2);
                p_ += 6;
                return low >= 0xDC00 && low <= 0xDFFF;
            }
            // A low surrogate arriving here has no high one before it and is refused; all other
            // values stand alone.
            return codePoint < 0xDC00 || codePoint > 0xDFFF;
        }
        default:
            return false;
        }
    }

    // One strict UTF-8 sequence of two to four bytes at p_.
    bool utf8Sequence() {
        const int length = utf8::sequenceLength(reinterpret_cast<const unsigned char*>(p_),
                                                reinterpret_cast<const unsigned char*>(end_));
        if (length == 0) {
            return false;
        }
        p_ += length;
        return true;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // A JSON number. An integer within 64 bits is kept as a count when it is at least 0; a
    // larger one is read as floating point like every fraction. Floating-point numbers that
    // could overflow (the full parse rejects an infinite result) are left to the full parse.
    bool number(std::optional<qint64>& count) {
        count.reset();
        const bool negative = *p_ == '-';
        if (negative) {
            ++p_;
        }
        if (p_ == end_ || !isDigit(*p_)) {
            return false;
        }
        const char* integerBegin = p_;
        // A leading zero ends the integer part, so in "012" the scan stops at the 1 and afterItem
        // refuses it.
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && isDigit(*p_)) {
                ++p_;
            }
        }
        const char* integerEnd = p_;
        bool floating = false;
        // Without a fraction both pointers stay equal, which the magnitude step below reads as
        // having no digits after the point.
        const char* fractionBegin = p_;
        const char* fractionEnd = p_;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            fractionBegin = p_;
            if (p_ == end_ || !isDigit(*p_)) {
                return false;
            }
            while (p_ != end_ && isDigit(*p_)) {
                ++p_;
            }
            fractionEnd = p_;
            floating = true;
        }
        std::int64_t exponent = 0;
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            bool negativeExponent = false;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
                negativeExponent = *p_ == '-';
                ++p_;
            }
            if (p_ == end_ || !isDigit(*p_)) {
                return false;
            }
            while (p_ != end_ && isDigit(*p_)) {
                // Stops growing once it has passed nine digits, so it stays below 10^10 and cannot
                // overflow, while the remaining digits are still consumed. A value that large
                // decides the final test either way.
                if (exponent < 1000000000) {
                    exponent = exponent * 10 + (*p_ - '0');
                }
                ++p_;
            }
            if (negativeExponent) {
                exponent = -exponent;
            }
            floating = true;
        }
        const std::size_t digits = std::size_t(integerEnd - integerBegin);
        if (!floating) {
            if (!negative) {
                // Numbers of equal length without leading zeros compare as text in the same order
                // as by value, so memcmp finds the limit without an overflowing conversion.
                if (digits < 20 ||
                    (digits == 20 && std::memcmp(integerBegin, "18446744073709551615", 20) <= 0)) {
                    if (digits < 19 ||
                        (digits == 19 &&
                         std::memcmp(integerBegin, "9223372036854775807", 19) <= 0)) {
                        // The digits are known to fit, so no step of this loop can overflow. From
                        // 9223372036854775808 up to the unsigned limit the number is valid but
                        // leaves no count.
                        qint64 value = 0;
                        for (const char* d = integerBegin; d != integerEnd; ++d) {
                            value = value * 10 + (*d - '0');
                        }
                        count = value;
                    }
                    return true;
                }
            } else if (digits < 19 || (digits == 19 &&
                                       std::memcmp(integerBegin, "9223372036854775808", 19) <= 0)) {
                if (digits == 1 && *integerBegin == '0') {
                    count = 0; // "-0" is the integer 0
                }
                // Other negative integers are valid JSON but leave count empty. One below the
                // 64-bit range goes on to the magnitude test.
                return true;
            }
        }
        // The value lies in [10^(magnitude - 1), 10^magnitude); below 10^308 it is finite.
        std::int64_t magnitude = 0;
        // For 123.4e5 the three integer digits and the exponent give 3 + 5 = 8, and 12340000
        // indeed has eight digits.
        if (*integerBegin != '0') {
            magnitude = std::int64_t(digits);
        } else {
            const char* d = fractionBegin;
            while (d != fractionEnd && *d == '0') {
                ++d;
            }
            // No digit other than zero was found, so the value is zero whatever the exponent says,
            // as in "0e999".
            if (d == fractionEnd) {
                return true; // zero
            }
            // Each zero after the point lowers the magnitude by one: 0.005 has two, giving -2, and
            // lies between 10^-3 and 10^-2.
            magnitude = -std::int64_t(d - fractionBegin);
        }
        // Deliberately coarse at the edge: 1e307 gives 308 and passes, while 1e308 gives 309 and
        // goes to the full parse although it is still finite.
        return magnitude + exponent <= 308;
    }

    const char* p_;
    const char* const end_;
    // Filled during the walk and returned by document, so a Scanner serves for one text only.
    EventFields fields_;
};

} // namespace

bool TextMember::isString(std::string_view value) const {
    if (kind != Kind::string) {
        return false;
    }
    // The usual case compares the raw bytes without an allocation; only a string that contains a
    // backslash is decoded first.
    if (!escaped) {
        return raw == value;
    }
    return decodeString(raw) == value;
}

QString TextMember::text() const {
    // A null, a number or a container gives an empty QString, the same as an empty string; callers
    // that must tell them apart have to look at kind.
    if (kind != Kind::string) {
        return {};
    }
    if (!escaped) {
        return QString::fromUtf8(raw.data(), qsizetype(raw.size()));
    }
    const std::string value = decodeString(raw);
    return QString::fromUtf8(value.data(), qsizetype(value.size()));
}

std::optional<EventFields> scan(QByteArrayView data) {
    // The scanner works on the bytes in place and needs no terminating zero, as each read is
    // checked against the end.
    return Scanner(data.data(), data.data() + data.size()).document();
}

} // namespace replyEventScan
