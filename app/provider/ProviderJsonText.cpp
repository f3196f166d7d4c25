/*
 * Treats the editor's JSON as a parsed document: withMember() parses the text, changes one member
 * and writes the whole document again, so the user's own spacing is not kept. Text that is not a
 * JSON object gives none or an empty string, and the callers decide whether that is an error.
 */
#include "provider/ProviderJsonText.h"

#include "core/Json.h"
#include "core/Text.h"

namespace providerJsonText {

namespace {

// Deeper documents are not rewritten: writing a value back is recursive.
constexpr int maxImportDepth = 64;

// The depth limit applies here because what this returns is written back; baseUrlOf() only reads
// and goes without it.
std::optional<Json> parsedObject(const QString& text) {
    std::optional<Json> document = json::parse(text.toUtf8());
    if (!document || !document->is_object() || json::deeperThan(*document, maxImportDepth)) {
        return std::nullopt;
    }
    return document;
}

QString written(const Json& object) {
    return QString::fromUtf8(json::dump(object, 2));
}

} // namespace

QString write(const FormFields& fields) {
    Json object = Json::object();
    object["name"] = json::toStd(text::trimmed(fields.name));
    object["protocol"] = json::toStd(apiProtocol::wireId(fields.protocol));
    object["baseUrl"] = json::toStd(text::trimmed(fields.baseUrl));
    object["model"] = json::toStd(text::trimmed(fields.model));
    object["apiKey"] = json::toStd(text::trimmed(fields.apiKey));
    // Left out when unset, so that reading the text back lets jsonValue() fill in the page's
    // preset id.
    if (fields.presetId) {
        object["presetId"] = json::toStd(*fields.presetId);
    }
    return written(object);
}

std::optional<QString> withMember(const QString& text, std::string_view member,
                                  const QString& value) {
    std::optional<Json> object = parsedObject(text);
    if (!object) {
        return std::nullopt;
    }
    (*object)[std::string(member)] = json::toStd(value);
    return written(*object);
}

QString baseUrlOf(const QString& text) {
    const std::optional<Json> document = json::parse(text.toUtf8());
    if (!document || !document->is_object()) {
        return {};
    }
    const auto found = document->find("baseUrl");
    // The type is tested before get_ref, which throws on a mismatch; {"baseUrl": 5} therefore
    // gives an empty string.
    if (found == document->end() || !found->is_string()) {
        return {};
    }
    return json::toQString(found->get_ref<const std::string&>());
}

} // namespace providerJsonText
