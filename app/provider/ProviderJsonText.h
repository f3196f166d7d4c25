// The service editor's JSON text: the import format written from the form, one member of a typed
// text replaced in place, and the base URL read out of it for the key help.
#pragma once

#include "core/ApiProtocol.h"

#include <QString>

#include <optional>
#include <string_view>

namespace providerJsonText {

// The form's texts as typed; writing trims them.
struct FormFields {
    QString name;
    QString baseUrl;
    QString model;
    QString apiKey;
    ApiProtocol protocol = ApiProtocol::openAi;
    std::optional<QString> presetId;
};

// One object: "name", "protocol" (wire id), "baseUrl", "model", "apiKey" (also when empty) and
// "presetId" only when set, in that order, indented by two spaces.
QString write(const FormFields& fields);

// The text with member set to value (in its place, or appended), written with the same indent;
// none when the text is not one JSON object.
std::optional<QString> withMember(const QString& text, std::string_view member,
                                  const QString& value);

// The "baseUrl" member when the text is a JSON object holding a string there, else empty.
QString baseUrlOf(const QString& text);

} // namespace providerJsonText
