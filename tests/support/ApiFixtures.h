// JSON written as text in the API tests, and the stream events their loopback servers send.
#pragma once

#include "core/Json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <string>

namespace testsupport {

// The value the text holds; a text that is not JSON fails the test and gives null.
Json parsed(QByteArrayView text);
std::string dumped(const Json& value);
// One streamed chat-completions event carrying a piece of reply text.
QByteArray openAiDelta(const QString& text);

} // namespace testsupport
