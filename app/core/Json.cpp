/*
 * Parses bytes into Json, writes compact JSON through one recursive writer, and reads typed fields
 * out of objects. encode and dumpReplacing share writeCompact, which hands numbers, booleans, null
 * and strings with invalid UTF-8 to dump, so the output matches the library's own. The field
 * readers go through field, which treats an absent key and null alike, and report failures through
 * wrongType. Integers pass through asInt, so an unsigned number beyond the qint64 range is refused
 * rather than wrapped. No state is kept between calls.
 */
#include "core/Json.h"

#include "core/ByteWords.h"
#include "core/Errors.h"
#include "core/Utf8.h"

#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

namespace json {

std::optional<Json> parse(QByteArrayView bytes) {
    const char* begin = bytes.data();
    // The null argument means no parser callback; false makes malformed input yield a discarded
    // value instead of an exception.
    Json result = Json::parse(begin, begin + bytes.size(), nullptr, false);
    if (result.is_discarded()) {
        return std::nullopt;
    }
    return result;
}

QByteArray dump(const Json& value, int indent) {
    // The default error handler would throw on invalid UTF-8; replace writes U+FFFD in its place.
    const std::string text = value.dump(indent, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

namespace {

// The bytes a compact dump writes around and between values, and for each string's own bytes
// when nothing in it needs escaping: enough to reserve the output once.
qsizetype encodedSizeEstimate(const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: {
        qsizetype size = 2;
        for (const auto& [key, member] : value.items()) {
            // The 4 covers two quotes, a colon and a comma. {"a":"b"} is estimated at 2 + (1 + 4 +
            // 3) = 10 bytes and takes 9, because the last member has no comma.
            size += qsizetype(key.size()) + 4 + encodedSizeEstimate(member);
        }
        return size;
    }
    case Json::value_t::array: {
        qsizetype size = 2;
        for (const Json& element : value) {
            size += 1 + encodedSizeEstimate(element);
        }
        return size;
    }
    case Json::value_t::string:
        return qsizetype(value.get_ref<const std::string&>().size()) + 2;
    default:
        // A flat allowance for numbers, booleans and null. An estimate that falls short only costs
        // a reallocation.
        return 24;
    }
}

// Writes the string as the library's serializer does (short escapes for \b \t \n \f \r,
// \u00xx for other control characters, UTF-8 kept as it is); false, with nothing written,
// when it holds invalid UTF-8, whose replacement is left to the library.
bool appendEscaped(QByteArray& out, const std::string& text) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    // Where the output ended on entry, so that a failure can take back the quote and every run
    // already copied.
    const qsizetype mark = out.size();
    out.append('"');
    const unsigned char* run = p;
    while (p < end) {
        if (end - p >= 8) {
            // A word passed over here is not looked at again, so the test has to flag every byte
            // the steps below treat specially. A flagged word is walked byte by byte until p is
            // past the special byte.
            if (!byteWords::hasStringSpecial(byteWords::load(p))) {
                p += 8;
                continue;
            }
        }
        const unsigned char c = *p;
        if (c >= 0x80) {
            // A length of 0 marks an invalid sequence. A valid one just extends the current run
            // and is copied with it later.
            const int length = utf8::sequenceLength(p, end);
            if (length == 0) {
                out.truncate(mark);
                return false;
            }
            p += length;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++p;
            continue;
        }
        // Flushes the plain bytes before the special one, then starts the next run after it. For
        // a"b this writes a, then the escaped quote, and the final flush writes b.
        out.append(reinterpret_cast<const char*>(run), p - run);
        run = ++p;
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\r':
            out.append("\\r");
            break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(escape, sizeof escape);
        }
        }
    }
    // The run still pending; for a string without escapes this single append copies all of it.
    out.append(reinterpret_cast<const char*>(run), end - run);
    out.append('"');
    return true;
}

void appendString(QByteArray& out, const std::string& text) {
    if (!appendEscaped(out, text)) {
        // appendEscaped has restored out, so the library's form, with its own quotes, can simply
        // be appended.
        out.append(dump(Json(text)));
    }
}

// Never gives a replacement, so every object is written as it stands.
constexpr auto keepEvery = [](const Json&) { return std::optional<Json>(); };

// The compact writer behind encode (Value is Json: each string is released once written) and
// dumpReplacing (Value is const Json, with a replacement for some objects).
template <typename Value, typename Replacement>
void writeCompact(QByteArray& out, Value& value, const Replacement& replacement) {
    // The constness of Value decides whether strings may be emptied, and the reference types below
    // follow it.
    constexpr bool releasing = !std::is_const_v<Value>;
    using Object = std::conditional_t<releasing, Json::object_t, const Json::object_t>;
    using Array = std::conditional_t<releasing, Json::array_t, const Json::array_t>;
    switch (value.type()) {
    case Json::value_t::object: {
        // Asked before the members are walked, so the outermost match wins, and the root object is
        // asked too. Arrays and scalars are not offered.
        if (const std::optional<Json> replaced = replacement(value)) {
            // Written as it is: a replacement is never itself replaced.
            writeCompact(out, *replaced, keepEvery);
            break;
        }
        out.append('{');
        bool first = true;
        for (auto& [key, member] : value.template get_ref<Object&>()) {
            if (!first) {
                out.append(',');
            }
            first = false;
            appendString(out, key);
            out.append(':');
            writeCompact(out, member, replacement);
        }
        out.append('}');
        break;
    }
    case Json::value_t::array: {
        out.append('[');
        bool first = true;
        for (auto& element : value.template get_ref<Array&>()) {
            if (!first) {
                out.append(',');
            }
            first = false;
            writeCompact(out, element, replacement);
        }
        out.append(']');
        break;
    }
    case Json::value_t::string: {
        auto& text = value.template get_ref<
            std::conditional_t<releasing, std::string&, const std::string&>>();
        appendString(out, text);
        if constexpr (releasing) {
            // Swapping with a temporary frees the buffer at once, where clear() could keep its
            // capacity.
            std::string().swap(text);
        }
        break;
    }
    default:
        out.append(dump(value));
    }
}

} // namespace

QByteArray encode(Json&& value) {
    QByteArray out;
    // Must come before writing, which empties the strings being measured.
    out.reserve(encodedSizeEstimate(value));
    writeCompact(out, value, keepEvery);
    // Frees the remaining tree of containers and keys, and leaves value null.
    Json().swap(value);
    return out;
}

// The const value selects the form of writeCompact that releases nothing.
QByteArray dumpReplacing(const Json& value,
                         const std::function<std::optional<Json>(const Json&)>& replacement) {
    QByteArray out;
    writeCompact(out, value, replacement);
    return out;
}

std::string toStd(const QString& value) {
    return value.toStdString();
}

QString toQString(const std::string& value) {
    return QString::fromStdString(value);
}

// Unlike field, this tells null from absent and takes a non-object as absent instead of throwing.
Presence presence(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        return Presence::absent;
    }
    const auto found = object.find(key);
    if (found == object.end()) {
        return Presence::absent;
    }
    return found->is_null() ? Presence::null : Presence::value;
}

namespace {

// The pointer leads into object and holds only while object lives and is not changed.
const Json* field(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        throw TypeError(QStringLiteral("expected an object"));
    }
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

// Being noreturn, it lets callers use the value right after their check. Both arguments go into
// one arg call, so a key containing %2 is not itself substituted.
[[noreturn]] void wrongType(std::string_view key, const char* expected) {
    throw TypeError(QStringLiteral("\"%1\" must be %2")
                        .arg(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())),
                             QString::fromLatin1(expected)));
}

// A missing key and null are reported in the same words as a wrong type, such as "n" must be an
// integer.
const Json& required(const Json& object, std::string_view key, const char* expected) {
    const Json* value = field(object, key);
    if (value == nullptr) {
        wrongType(key, expected);
    }
    return *value;
}

} // namespace

bool hasType(const Json& value, std::string_view type) {
    if (!value.is_object()) {
        return false;
    }
    const auto found = value.find("type");
    return found != value.end() && found->is_string() &&
           found->get_ref<const std::string&>() == type;
}

bool deeperThan(const Json& value, int limit) {
    // Containers still to visit, each with its level; the root is level 1. For [[1]] the inner
    // array is level 2, so a limit of 1 gives true and a limit of 2 gives false.
    std::vector<std::pair<const Json*, int>> pending{{&value, 1}};
    while (!pending.empty()) {
        // A copy, not a reference, because pop_back destroys the entry.
        const auto [container, depth] = pending.back();
        pending.pop_back();
        // Only a scalar root can end up here, since children are filtered before being pushed.
        if (!container->is_structured()) {
            continue;
        }
        if (depth > limit) {
            return true;
        }
        for (const Json& child : *container) {
            if (child.is_structured()) {
                pending.emplace_back(&child, depth + 1);
            }
        }
    }
    return false;
}

bool isInt64(const Json& value) {
    // The unsigned case must come first, because is_number_integer is also true for unsigned
    // numbers. 9223372036854775807 passes and 9223372036854775808 does not; 1.0 is a
    // floating-point number and fails both tests.
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() <=
               static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
    }
    return value.is_number_integer();
}

std::optional<qint64> asInt(const Json& value) {
    if (!isInt64(value)) {
        return std::nullopt;
    }
    // isInt64 has already bounded the unsigned value, so the cast cannot change it.
    return value.is_number_unsigned() ? static_cast<qint64>(value.get<std::uint64_t>())
                                      : value.get<qint64>();
}

std::optional<qint64> countAt(const Json& object, std::string_view key) {
    // On a non-object find gives end(), so that case yields nullopt as well.
    const auto found = object.find(key);
    if (found == object.end()) {
        return std::nullopt;
    }
    const std::optional<qint64> value = asInt(*found);
    if (!value || *value < 0) {
        return std::nullopt;
    }
    return value;
}

QString requireString(const Json& object, std::string_view key) {
    const Json& value = required(object, key, "a string");
    if (!value.is_string()) {
        wrongType(key, "a string");
    }
    return toQString(value.get_ref<const std::string&>());
}

std::optional<QString> optionalString(const Json& object, std::string_view key) {
    const Json* value = field(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        wrongType(key, "a string");
    }
    return toQString(value->get_ref<const std::string&>());
}

qint64 requireInt(const Json& object, std::string_view key) {
    // Null and absence throw inside required; a fraction or an out-of-range number gives nullopt
    // here and throws below with the same message.
    const auto value = asInt(required(object, key, "an integer"));
    if (!value) {
        wrongType(key, "an integer");
    }
    return *value;
}

std::optional<qint64> optionalInt(const Json& object, std::string_view key) {
    const Json* value = field(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    const auto number = asInt(*value);
    if (!number) {
        wrongType(key, "an integer");
    }
    return number;
}

bool requireBool(const Json& object, std::string_view key) {
    // No conversion takes place: 0, 1 and "true" are all refused.
    const Json& value = required(object, key, "a boolean");
    if (!value.is_boolean()) {
        wrongType(key, "a boolean");
    }
    return value.get<bool>();
}

std::optional<bool> optionalBool(const Json& object, std::string_view key) {
    const Json* value = field(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_boolean()) {
        wrongType(key, "a boolean");
    }
    return value->get<bool>();
}

double requireNumber(const Json& object, std::string_view key) {
    const Json& value = required(object, key, "a number");
    // Integers are accepted too and converted to double, which may round those beyond 2^53.
    if (!value.is_number()) {
        wrongType(key, "a number");
    }
    return value.get<double>();
}

std::optional<double> optionalNumber(const Json& object, std::string_view key) {
    const Json* value = field(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_number()) {
        wrongType(key, "a number");
    }
    return value->get<double>();
}

// The result refers into object, so object must outlive it and must not be a temporary.
const Json& requireObject(const Json& object, std::string_view key) {
    const Json& value = required(object, key, "an object");
    if (!value.is_object()) {
        wrongType(key, "an object");
    }
    return value;
}

// An empty array passes. The same lifetime rule holds as for requireObject.
const Json& requireArray(const Json& object, std::string_view key) {
    const Json& value = required(object, key, "an array");
    if (!value.is_array()) {
        wrongType(key, "an array");
    }
    return value;
}

} // namespace json
