// JSON over nlohmann::ordered_json: key orders are kept, writing never throws, and the typed
// readers are strict (an integer field accepts an integer number only).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string_view>

using Json = nlohmann::ordered_json;

namespace json {

// Absent when the bytes are not one complete JSON document in valid UTF-8.
std::optional<Json> parse(QByteArrayView bytes);

// Non-ASCII characters as they are; invalid UTF-8 in a string is replaced, never thrown.
QByteArray dump(const Json& value, int indent = -1);
// The same bytes as dump(value) without indentation, written with one allocation and without
// a second copy of large strings: each string is released once written (request bodies carry
// whole attachments). The value is left empty.
QByteArray encode(Json&& value);
// The bytes of dump(value) without indentation, as if each object for which replacement gives
// a value were that value (and not walked further); value itself is neither copied nor changed.
QByteArray dumpReplacing(const Json& value,
                         const std::function<std::optional<Json>(const Json&)>& replacement);

std::string toStd(const QString& value);
QString toQString(const std::string& value);

enum class Presence { absent, null, value };
Presence presence(const Json& object, std::string_view key);

// Each reader throws TypeError naming the key when the value is of another type. The
// optional readers give nullopt for an absent key and for null.
QString requireString(const Json& object, std::string_view key);
std::optional<QString> optionalString(const Json& object, std::string_view key);
qint64 requireInt(const Json& object, std::string_view key);
std::optional<qint64> optionalInt(const Json& object, std::string_view key);
bool requireBool(const Json& object, std::string_view key);
std::optional<bool> optionalBool(const Json& object, std::string_view key);
double requireNumber(const Json& object, std::string_view key);
std::optional<double> optionalNumber(const Json& object, std::string_view key);
const Json& requireObject(const Json& object, std::string_view key);
const Json& requireArray(const Json& object, std::string_view key);

// Whether value nests arrays and objects more than limit levels deep (a scalar is 0 levels, an
// empty array 1). Iterative, so a hostile depth cannot exhaust the stack; copying, comparing
// and writing a value are recursive, so a document from outside is checked before any of them.
bool deeperThan(const Json& value, int limit);

// Strict conversions of one value, for arrays and nested reads.
bool isInt64(const Json& value);
std::optional<qint64> asInt(const Json& value);
// A count at key: an integer of at least 0 (asInt); absent, another type or a negative number
// give nullopt, never a failure.
std::optional<qint64> countAt(const Json& object, std::string_view key);
// Whether value is an object whose "type" is the string type.
bool hasType(const Json& value, std::string_view type);

// Lists of records with their own toJson and fromJson forms.
// Record::toJson of each record, in order.
template <typename Record> Json writeRecords(const QList<Record>& records) {
    Json array = Json::array();
    for (const Record& record : records) {
        array.push_back(record.toJson());
    }
    return array;
}
// Record::fromJson of each element of an array; its failure passes through, so the first bad
// element fails the whole list.
template <typename Record> QList<Record> readRecords(const Json& array) {
    QList<Record> records;
    records.reserve(static_cast<qsizetype>(array.size()));
    for (const Json& element : array) {
        records.append(Record::fromJson(element));
    }
    return records;
}
// readRecords of stored JSON text; nullopt when the bytes are not a JSON array, so that each
// caller fails with its own message.
template <typename Record> std::optional<QList<Record>> parseRecords(QByteArrayView bytes) {
    const std::optional<Json> parsed = parse(bytes);
    if (!parsed || !parsed->is_array()) {
        return std::nullopt;
    }
    return readRecords<Record>(*parsed);
}

} // namespace json
