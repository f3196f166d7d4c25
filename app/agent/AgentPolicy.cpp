/*
 * Three independent rules work on plain values and keep no state between calls. Output limits are
 * a clamped share of the window. Loop detection compares the last three steps by status, then by a
 * text form of each call in which key order has been evened out. Continue requests are recognised
 * by comparing the whole cleaned text with a short word list.
 */
#include "agent/AgentPolicy.h"

#include "core/Text.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

namespace {

// Object keys sorted by their UTF-8 bytes, at every depth; only the equality of two forms
// matters, so any fixed order serves.
Json canonical(const Json& value) {
    if (value.is_object()) {
        std::vector<std::pair<std::string, const Json*>> members;
        members.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it) {
            members.emplace_back(it.key(), &it.value());
        }
        std::sort(members.begin(), members.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        Json sorted = Json::object();
        for (const auto& [key, member] : members) {
            sorted[key] = canonical(*member);
        }
        return sorted;
    }
    if (value.is_array()) {
        Json elements = Json::array();
        for (const Json& element : value) {
            elements.push_back(canonical(element));
        }
        return elements;
    }
    return value;
}

// Name and arguments form one comparable text, so {"a":1,"b":2} and {"b":2,"a":1} give the same
// result for the same name. Missing arguments count as null.
QByteArray signature(const Json& step) {
    const auto name = step.find("name");
    const auto arguments = step.find("arguments");
    QByteArray text;
    if (name != step.end() && name->is_string()) {
        text = QByteArray::fromStdString(name->get<std::string>());
    }
    text += ':';
    text += json::dump(arguments != step.end() ? canonical(*arguments) : Json());
    return text;
}

bool hasStatus(const Json& step, const char* status) {
    const auto found = step.find("status");
    return found != step.end() && found->is_string() && found->get<std::string>() == status;
}

} // namespace

namespace AgentPolicy {

// A window of 32,000 gives 8,000; 8,000 would give 2,000 and is raised to 4,096; 100,000 would
// give 25,000 and is cut to 16,384.
qint64 initialOutput(qint64 window) {
    return std::clamp<qint64>(window / 4, 4096, 16384);
}

// A window of 32,000 gives 16,000, while 200,000 would give 100,000 and is cut to 65,536.
qint64 maximumOutput(qint64 window) {
    return std::clamp<qint64>(window / 2, 4096, 65536);
}

bool repeating(const Json& steps) {
    // The size test must come before the indexing below: with fewer than three steps the unsigned
    // subtraction would wrap around.
    if (!steps.is_array() || steps.size() < 3) {
        return false;
    }
    const Json& a = steps[steps.size() - 3];
    const Json& b = steps[steps.size() - 2];
    const Json& c = steps[steps.size() - 1];
    if (!a.is_object() || !b.is_object() || !c.is_object()) {
        return false;
    }
    // Three failures in a row count even when the calls differ.
    if (hasStatus(a, "failed") && hasStatus(b, "failed") && hasStatus(c, "failed")) {
        return true;
    }
    const QByteArray first = signature(a);
    // Status plays no part here, so three identical calls that succeeded also count as repeating.
    return signature(b) == first && signature(c) == first;
}

bool isContinue(const QString& text) {
    QString rest = text::trimmed(text).toLower();
    static const QString endings = QStringLiteral("\u3002.!\uff01");
    // The empty test protects back() when the text is nothing but marks. "Continue!!" becomes
    // "continue" and matches, but "continue !" keeps its inner space and does not.
    while (!rest.isEmpty() && endings.contains(rest.back())) {
        rest.chop(1);
    }
    static const std::array<QString, 6> words{QStringLiteral("\u7ee7\u7eed"),
                                              QStringLiteral("\u7e7c\u7e8c"),
                                              QStringLiteral("\u7ee7\u7eed\u4efb\u52a1"),
                                              QStringLiteral("\u7e7c\u7e8c\u4efb\u52d9"),
                                              QStringLiteral("continue"),
                                              QStringLiteral("resume")};
    for (const QString& word : words) {
        // Equality with the whole text means that "continue with the report" is not taken as a
        // request to resume.
        if (rest == word) {
            return true;
        }
    }
    return false;
}

} // namespace AgentPolicy
