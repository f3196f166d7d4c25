#include "support/ApiFixtures.h"

#include <gtest/gtest.h>

namespace testsupport {

Json parsed(QByteArrayView text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text.toByteArray().toStdString();
    // Moved, not copied: copying a deeply nested value recurses.
    return value ? std::move(*value) : Json();
}

std::string dumped(const Json& value) {
    return json::dump(value).toStdString();
}

QByteArray openAiDelta(const QString& text) {
    const Json event = {{"choices", {{{"delta", {{"content", json::toStd(text)}}}}}}};
    return json::dump(event);
}

} // namespace testsupport
