/*
 * Converts a model service between its table row, its import JSON and the record in memory, and
 * checks what users import or scan. A scanned service goes through fromQrCode, which hands the
 * text to fromImportJson and adds the demand for a key. The JSON is parsed first, then the fields
 * are checked, and the record is built only when every check has passed. Failures leave as
 * exceptions carrying localised messages, and the functions keep no state of their own.
 */
#include "core/ProviderConfig.h"

#include "core/BaseUrl.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "core/ProviderPreset.h"
#include "core/Text.h"
#include "i18n/I18n.h"

namespace {

QString message(const char* key) {
    return T(QString::fromLatin1(key));
}

// The JSON reader's message names the line and column only: the text may hold a key, so no
// part of it is ever quoted back.
[[noreturn]] void notJson(const QByteArray& bytes) {
    // The first parse only tells that the text is bad, so it is parsed again here to catch the
    // error with its byte offset. If no offset comes, the end of the text stands in for it.
    std::size_t at = bytes.size();
    try {
        const Json ignored = Json::parse(bytes.constBegin(), bytes.constEnd());
        Q_UNUSED(ignored);
    } catch (const Json::parse_error& error) {
        at = error.byte;
    } catch (...) {
    }
    int line = 1;
    int column = 1;
    const std::size_t end = std::min<std::size_t>(at > 0 ? at - 1 : 0, bytes.size());
    for (std::size_t i = 0; i < end; ++i) {
        // UTF-8 continuation bytes (10xxxxxx) do not advance the column, so a two-byte "é" counts
        // as one.
        const unsigned char c = static_cast<unsigned char>(bytes[static_cast<qsizetype>(i)]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++column;
        }
    }
    throw FormatException(F(QStringLiteral("i18n.invalid_json_at"),
                            {QString::number(line), QString::number(column)}));
}

// Absent reads as empty; anything present that is not a text, null included, is a type error.
QString optionalText(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return {};
    }
    if (!found->is_string()) {
        throw TypeError(message("i18n.invalid_configuration_fields"));
    }
    return json::toQString(found->get_ref<const std::string&>());
}

} // namespace

ProviderConfig ProviderConfig::fromMap(const QVariantMap& row) {
    ProviderConfig config;
    config.id = row.value(QStringLiteral("id")).toLongLong();
    config.name = row.value(QStringLiteral("name")).toString();
    config.baseUrl = row.value(QStringLiteral("base_url")).toString();
    config.model = row.value(QStringLiteral("model")).toString();
    config.protocol = apiProtocol::parse(row.value(QStringLiteral("protocol")).toString());
    // NULL must stay an absent id and not become an empty text: presetForProvider falls back to
    // URL and name only when there is no id at all.
    const QVariant preset = row.value(QStringLiteral("preset_id"));
    if (preset.isValid() && !preset.isNull()) {
        config.presetId = preset.toString();
    }
    return config;
}

QVariantMap ProviderConfig::toMap() const {
    return {
        {QStringLiteral("name"), name},
        {QStringLiteral("base_url"), baseUrl},
        {QStringLiteral("model"), model},
        {QStringLiteral("protocol"), apiProtocol::wireId(protocol)},
        {QStringLiteral("preset_id"), presetId ? QVariant(*presetId) : QVariant()},
    };
}

ProviderConfig ProviderConfig::copyWith(std::optional<qint64> newId,
                                        std::optional<QString> newPresetId) const {
    ProviderConfig copy = *this;
    if (newId) {
        copy.id = *newId;
    }
    if (newPresetId) {
        copy.presetId = std::move(newPresetId);
    }
    return copy;
}

ProviderConfig::Imported ProviderConfig::fromImportJson(const QString& jsonText, qint64 id) {
    // The bytes are kept in a variable because notJson has to walk the same ones to find the
    // position.
    const QByteArray bytes = jsonText.toUtf8();
    const std::optional<Json> document = json::parse(bytes);
    if (!document) {
        notJson(bytes);
    }
    if (!document->is_object()) {
        throw FormatException(message("i18n.the_configuration_must"));
    }
    // All three texts are read before the emptiness test, so a wrongly typed "apiKey" is reported
    // as a TypeError even when the name is missing too.
    const QString name = text::trimmed(optionalText(*document, "name"));
    const QString model = text::trimmed(optionalText(*document, "model"));
    const QString apiKey = text::trimmed(optionalText(*document, "apiKey"));
    if (name.isEmpty() || model.isEmpty()) {
        throw FormatException(message("i18n.service_name_and_model_cannot"));
    }
    const ApiProtocol protocol = apiProtocol::parse(optionalText(*document, "protocol"));
    const QString baseUrl = validateBaseUrl(optionalText(*document, "baseUrl"));

    std::optional<QString> presetId;
    // This field is lenient where the others throw: a presetId that is not a text, or that no
    // preset has, is dropped and the import goes on.
    const auto preset = document->find("presetId");
    if (preset != document->end() && preset->is_string()) {
        const QString candidate = json::toQString(preset->get_ref<const std::string&>());
        if (presetById(candidate) != nullptr) {
            presetId = candidate;
        }
    }

    ProviderConfig config;
    config.id = id;
    config.name = name;
    config.baseUrl = baseUrl;
    config.model = model;
    config.protocol = protocol;
    config.presetId = presetId;
    // The key travels beside the record, not in it, so toMap cannot write it to the table.
    return {std::move(config), apiKey};
}

ProviderConfig::Imported ProviderConfig::fromQrCode(const QString& scannedText) {
    Imported imported;
    try {
        // Id 0 marks a service not stored yet. Format errors pass through with their own message,
        // which is why their handler stands before the catch-all that turns the rest, such as
        // TypeError, into a FormatException.
        imported = fromImportJson(scannedText, 0);
    } catch (const FormatException&) {
        throw;
    } catch (...) {
        throw FormatException(message("i18n.invalid_configuration_fields"));
    }
    // fromImportJson accepts a missing key and returns it empty; a scanned service is refused
    // without one.
    if (imported.apiKey.isEmpty()) {
        throw FormatException(message("i18n.the_qr_code_is_missing"));
    }
    return imported;
}

QString validateScannedApiKey(const QString& scannedText) {
    const QString key = text::trimmed(scannedText);
    if (key.isEmpty()) {
        throw FormatException(message("i18n.the_qr_code_has"));
    }
    // Refuses a key with a tab or line break in its middle, which trimming the ends cannot remove.
    for (const QChar c : key) {
        if (c.unicode() < 0x20) {
            throw FormatException(message("i18n.the_qr_code_has"));
        }
    }
    // Only the first and last characters are looked at, nothing is parsed: text in braces is taken
    // for a service configuration scanned in the wrong mode and gets its own hint.
    if (key.startsWith(u'{') && key.endsWith(u'}')) {
        throw FormatException(message("i18n.scan_api_key_qr_hint"));
    }
    return key;
}

// The result points into the caller's vector and holds only until that vector changes or goes
// away.
const ProviderConfig* findProvider(const std::vector<ProviderConfig>& providers,
                                   std::optional<qint64> id) {
    if (!id) {
        return nullptr;
    }
    for (const ProviderConfig& provider : providers) {
        if (provider.id == *id) {
            return &provider;
        }
    }
    return nullptr;
}
