// The context budget: token estimates from characters alone, the context window sizes the user
// picks from, trimming a conversation to the newest whole turns that fit, and recognising a
// service's "request too long" answer. No instances: every member is static.
#pragma once

#include "core/ChatMessage.h"
#include "core/Errors.h"
#include "core/Json.h"

#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// Even the system prompt and the newest turn alone do not fit the window.
class ChatContextException : public AppException {
public:
    ChatContextException();
    static QString key();
};

class ChatContext {
public:
    ChatContext() = delete;

    static constexpr std::array<int, 8> windows{8192,   16384,  32768,  65536,
                                                131072, 262144, 524288, 1048576};
    static constexpr int defaultWindow = 32768;
    // Tokens kept free besides the answer's reserve, and the overhead of one message and of the
    // system prompt.
    static constexpr qint64 safetyMargin = 256;
    static constexpr qint64 perMessageTokens = 8;

    static qint64 estimateTokens(QStringView text);
    // The same estimate over UTF-8; a byte that starts no valid sequence counts as one code
    // point below U+10000, as an unpaired surrogate does in UTF-16.
    static qint64 estimateTokensUtf8(std::string_view text);

    // The Json entries the model client builds ({"role", "content"}, oldest first) with the
    // extra tokens of each entry (its attachments) in a parallel list; a missing extra counts 0.
    // Returns the kept tail or throws ChatContextException.
    static std::vector<Json> select(const std::vector<Json>& entries,
                                    const std::vector<qint64>& extraTokens, qint64 reserve,
                                    QStringView systemPrompt, qint64 window);
    // The same, keeping the tail in place of the given list (no copy of any entry).
    static std::vector<Json> select(std::vector<Json>&& entries,
                                    const std::vector<qint64>& extraTokens, qint64 reserve,
                                    QStringView systemPrompt, qint64 window);

    // The same choice over any message type: isUser(entry) tells the turn starts apart,
    // contentTokens(entry) estimates its content (called at most once per entry). Returns the
    // index of the first kept entry (0 for an empty list).
    template <typename Entry, typename IsUser, typename ContentTokens>
    static qsizetype keptStart(std::span<const Entry> entries, std::span<const qint64> extraTokens,
                               qint64 reserve, QStringView systemPrompt, qint64 window,
                               IsUser isUser, ContentTokens contentTokens);

    // The same choice over stored messages: turns start at user messages, the content is
    // estimated as it is stored.
    static qsizetype keptStart(std::span<const ChatMessage> messages,
                               std::span<const qint64> extraTokens, qint64 reserve,
                               QStringView systemPrompt, qint64 window) {
        return keptStart(
            messages, extraTokens, reserve, systemPrompt, window,
            [](const ChatMessage& message) { return message.isUser(); },
            [](const ChatMessage& message) { return estimateTokens(message.content); });
    }

    static bool isServerLimit(const QString& body);

    static int parseWindow(const std::optional<QString>& stored);
    static QString windowLabel(int window);

    // How select sees one Json entry: a "role" text and a "content" text (absent or null
    // content is empty; structured content counts by its JSON text).
    static bool jsonIsUser(const Json& entry);
    static qint64 jsonContentTokens(const Json& entry);
};

template <typename Entry, typename IsUser, typename ContentTokens>
qsizetype ChatContext::keptStart(std::span<const Entry> entries,
                                 std::span<const qint64> extraTokens, qint64 reserve,
                                 QStringView systemPrompt, qint64 window, IsUser isUser,
                                 ContentTokens contentTokens) {
    const auto count = static_cast<qsizetype>(entries.size());
    if (count == 0) {
        return 0;
    }
    const qint64 budget = window - reserve - safetyMargin;
    qint64 total = estimateTokens(systemPrompt) + perMessageTokens;

    // Each entry is estimated once: only the range added by the turn being tried.
    const auto addRange = [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            const qint64 extra =
                i < static_cast<qsizetype>(extraTokens.size()) ? extraTokens[i] : 0;
            total += contentTokens(entries[i]) + extra + perMessageTokens;
        }
    };
    // Newest turn: from the last user entry (or the whole list when there is none).
    qsizetype kept = count - 1;
    while (kept >= 0 && !isUser(entries[kept])) {
        --kept;
    }
    if (kept < 0) {
        kept = 0;
    }
    addRange(kept, count);
    if (total > budget) {
        throw ChatContextException();
    }
    // Earlier turns from the newest: each start runs up to the start kept so far.
    for (qsizetype start = kept - 1; start >= 0; --start) {
        if (!isUser(entries[start])) {
            continue;
        }
        addRange(start, kept);
        if (total > budget) {
            break;
        }
        kept = start;
    }
    return kept;
}
