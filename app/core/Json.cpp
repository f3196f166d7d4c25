#include "core/Json.h"

#include "core/Errors.h"

#include <limits>

namespace json {

std::optional<Json> parse(QByteArrayView bytes) {
    const char* begin = bytes.data();
    Json result = Json::parse(begin, begin + bytes.size(), nullptr, false);
    if (result.is_discarded()) {
        return std::nullopt;
    }
    return result;
}

QByteArray dump(const Json& value, int indent) {
    const std::string text = value.dump(indent, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toStd(const QString& value) {
    return value.toStdString();
}

QString toQString(const std::string& value) {
    return QString::fromStdString(value);
}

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

[[noreturn]] void wrongType(std::string_view key, const char* expected) {
    throw TypeError(QStringLiteral("\"%1\" must be %2")
                        .arg(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())),
                             QString::fromLatin1(expected)));
}

const Json& required(const Json& object, std::string_view key, const char* expected) {
    const Json* value = field(object, key);
    if (value == nullptr) {
        wrongType(key, expected);
    }
    return *value;
}

} // namespace

bool isInt64(const Json& value) {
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
    return value.is_number_unsigned() ? static_cast<qint64>(value.get<std::uint64_t>())
                                      : value.get<qint64>();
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

const Json& requireObject(const Json& object, std::string_view key) {
    const Json& value = required(object, key, "an object");
    if (!value.is_object()) {
        wrongType(key, "an object");
    }
    return value;
}

const Json& requireArray(const Json& object, std::string_view key) {
    const Json& value = required(object, key, "an array");
    if (!value.is_array()) {
        wrongType(key, "an array");
    }
    return value;
}

} // namespace json
