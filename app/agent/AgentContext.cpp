#include "agent/AgentContext.h"

#include "api/ModelToolTurn.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::array<qsizetype, 5> olderLimits{2000, 1000, 500, 200, 0};
constexpr std::array<qsizetype, 4> newestLimits{2000, 1000, 500, 200};

constexpr int maxResultDepth = 512;

const char* const contextNote = "Excerpts shortened for context; full output is retained in the "
                                "execution log. Read specific sources again if needed.";

// Strings inside parsed JSON are valid UTF-8, so code points are counted and cut at lead bytes
// without decoding; a cut never splits a character's bytes (nor, in UTF-16, a pair).
bool isLeadByte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

qsizetype utf8CodePoints(const std::string& value) {
    qsizetype count = 0;
    for (const char byte : value) {
        count += isLeadByte(byte) ? 1 : 0;
    }
    return count;
}

// The byte offset of code point index in value (value.size() past the end).
std::size_t utf8Offset(const std::string& value, qsizetype index) {
    std::size_t offset = 0;
    for (qsizetype seen = 0; offset < value.size(); ++offset) {
        if (isLeadByte(value[offset])) {
            if (seen == index) {
                return offset;
            }
            ++seen;
        }
    }
    return offset;
}

// The first n - n/4 code points, "…" and the last n/4.
std::string shortened(const std::string& value, qsizetype length, qsizetype limit) {
    const qsizetype tail = limit / 4;
    std::string result = value.substr(0, utf8Offset(value, limit - tail));
    result += "\u2026";
    result += value.substr(utf8Offset(value, length - tail));
    return result;
}

bool isExcerptKey(const std::string& key) {
    return key == "text" || key == "excerpt";
}

// Walks every value; only strings held directly by an object under "text" or "excerpt" are cut.
bool shorten(Json& value, qsizetype limit) {
    bool changed = false;
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            Json& member = it.value();
            if (member.is_string() && isExcerptKey(it.key())) {
                const std::string& text = member.get_ref<const std::string&>();
                const qsizetype length = utf8CodePoints(text);
                if (length > limit) {
                    member = shortened(text, length, limit);
                    changed = true;
                }
            } else {
                changed = shorten(member, limit) || changed;
            }
        }
    } else if (value.is_array()) {
        for (Json& element : value) {
            if (!element.is_string()) {
                changed = shorten(element, limit) || changed;
            }
        }
    }
    return changed;
}

// The "content" strings of every tool result in message order: a tool message itself, or each
// tool_result block of a user message's content list.
std::vector<Json*> toolResultTexts(Json& messages) {
    std::vector<Json*> texts;
    const auto addContent = [&texts](Json& holder) {
        const auto content = holder.find("content");
        if (content != holder.end() && content->is_string()) {
            texts.push_back(&*content);
        }
    };
    for (Json& message : messages) {
        if (!message.is_object()) {
            continue;
        }
        const auto role = message.find("role");
        if (role != message.end() && *role == "tool") {
            addContent(message);
            continue;
        }
        const auto content = message.find("content");
        if (role != message.end() && *role == "user" && content != message.end() &&
            content->is_array()) {
            for (Json& block : *content) {
                if (json::hasType(block, "tool_result")) {
                    addContent(block);
                }
            }
        }
    }
    return texts;
}

bool isHumanMessage(const Json& message) {
    if (!message.is_object()) {
        return false;
    }
    const auto role = message.find("role");
    if (role == message.end() || *role != "user") {
        return false;
    }
    const auto content = message.find("content");
    if (content == message.end() || !content->is_array()) {
        return true;
    }
    for (const Json& block : *content) {
        if (json::hasType(block, "tool_result")) {
            return false;
        }
    }
    return true;
}

// The excerpt of a tool result's UTF-8 text, or nothing when it stays as it is.
std::optional<std::string> excerptUtf8(const std::string& text, qsizetype limit) {
    std::optional<Json> parsed = json::parse(QByteArrayView(text.data(), text.size()));
    // The walk recurses; a text nested deeper than any tool writes is left as it is.
    if (!parsed || json::deeperThan(*parsed, maxResultDepth) || !shorten(*parsed, limit)) {
        return std::nullopt;
    }
    if (parsed->is_object()) {
        (*parsed)["context_note"] = contextNote;
    }
    return json::dump(*parsed).toStdString();
}

void excerptInPlace(Json& text, qsizetype limit) {
    if (std::optional<std::string> cut = excerptUtf8(text.get_ref<const std::string&>(), limit)) {
        text = std::move(*cut);
    }
}

// One request as the caller sets it up; each estimate works on a copy, because the body takes
// the elements it is given.
struct Request {
    bool allowTools;
    const QString& model;
    int outputLimit;
    const QString& systemPrompt;
    ApiProtocol protocol;
    const Json& tools;

    qint64 estimate(const Json& messages) const {
        return estimateToolTokens(
            modelToolBody(protocol, model, systemPrompt, messages, tools, allowTools, outputLimit));
    }
};

} // namespace

namespace AgentContext {

QString excerpt(const QString& text, qsizetype limit) {
    const std::optional<std::string> cut = excerptUtf8(text.toStdString(), limit);
    return cut ? QString::fromStdString(*cut) : text;
}

Prepared prepare(bool allowTools, const Json& messages, const QString& model, int outputLimit,
                 qint64 droppable, const QString& systemPrompt, ApiProtocol protocol,
                 const Json& tools, qint64 window) {
    const Request request{allowTools, model, outputLimit, systemPrompt, protocol, tools};
    const Json none = Json::array();
    const Json& source = messages.is_array() ? messages : none;
    Prepared prepared;
    // Estimated before the copy is made, so that the estimate's own copy is gone by then: two
    // copies of a large conversation at once cost more in page faults than the copying itself.
    prepared.tokens = request.estimate(source);
    prepared.messages = source;
    const auto fits = [&] { return prepared.tokens <= window; };
    const auto estimateAgain = [&] {
        prepared.tokens = request.estimate(prepared.messages);
        prepared.compacted = true;
    };

    std::vector<Json*> results = toolResultTexts(prepared.messages);
    for (const qsizetype limit : olderLimits) {
        if (fits()) {
            break;
        }
        for (std::size_t i = 0; i + 1 < results.size(); ++i) {
            excerptInPlace(*results[i], limit);
        }
        estimateAgain();
    }
    for (const qsizetype limit : newestLimits) {
        if (fits() || results.empty()) {
            break;
        }
        excerptInPlace(*results.back(), limit);
        estimateAgain();
    }
    results.clear(); // dropping messages moves them; the pointers would dangle

    while (!fits()) {
        std::size_t human = 1;
        while (human < prepared.messages.size() && !isHumanMessage(prepared.messages[human])) {
            ++human;
        }
        if (human >= prepared.messages.size() || static_cast<qint64>(human) > droppable) {
            break;
        }
        prepared.messages.erase(prepared.messages.begin(),
                                prepared.messages.begin() + static_cast<std::ptrdiff_t>(human));
        droppable -= static_cast<qint64>(human);
        estimateAgain();
    }
    if (!fits()) {
        throw AgentContextException(prepared.tokens);
    }
    return prepared;
}

} // namespace AgentContext
