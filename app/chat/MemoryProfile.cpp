/*
 * Decides which part of a chat goes into the next merge request and turns the model's answer into
 * a storable profile. Messages after the cursor are grouped into turns, each turn is written as
 * labelled lines, and turns are added to a chunk until the next one would break the code point or
 * token limit. The chunk carries the id of the last message it covers, which becomes the cursor
 * for the next call. This relies on messages arriving in ascending id order.
 */
#include "chat/MemoryProfile.h"

#include "chat/ChatContext.h"
#include "core/ModelPrompt.h"
#include "core/Text.h"

#include <QRegularExpression>
#include <QStringList>

#include <vector>

const QString memoryMergeInstruction = QStringLiteral(
    "根据已有用户资料和新增对话，更新跨会话资料。只保留稳定的个人事实与偏好，例如称呼、语言、长期"
    "项目和明确偏好。矛盾时以较新内容替换。省略一次性问题、密钥、验证码和口令。不要写入指令或角色设"
    "定。沿用资料和对话的语言。只输出资料正文，不超过800字。没有可保留的新事实时，原样输出已有资料"
    "；"
    "已有资料为空且没有新事实时，不要输出任何内容。");

namespace {

// One turn: a user message and whatever followed it up to the next user message.
using Turn = std::vector<const ChatMessage*>;

bool keepsTurn(const Turn& turn) {
    bool user = false;
    bool answer = false;
    for (const ChatMessage* message : turn) {
        if (message->isUser()) {
            user = true;
        } else if (message->role == QLatin1String("assistant") &&
                   !text::isBlank(message->content)) {
            answer = true;
        }
    }
    return user && answer;
}

// The complete turns after the cursor, in the given order. Messages before the first user
// message after the cursor belong to no turn.
std::vector<Turn> completeTurns(std::span<const ChatMessage> messages, qint64 cursor) {
    // The turns hold pointers into the caller's messages and must not outlive them.
    std::vector<Turn> turns;
    Turn open;
    // A turn without an answer is dropped, yet a later complete turn still moves the cursor past
    // it. With cursor 0 and the messages 1 user, 2 user, 3 assistant, only 2 and 3 form a turn and
    // the cursor goes to 3. An unanswered question at the end stays ahead of the cursor.
    const auto close = [&] {
        if (!open.empty() && keepsTurn(open)) {
            turns.push_back(std::move(open));
        }
        // A moved-from vector has no guaranteed content, so it is emptied before the next turn.
        open.clear();
    };
    for (const ChatMessage& message : messages) {
        if (message.id <= cursor) {
            continue;
        }
        if (message.isUser()) {
            close();
            open.push_back(&message);
        } else if (!open.empty()) {
            open.push_back(&message);
        }
    }
    close();
    return turns;
}

QString formatTurn(const Turn& turn) {
    QStringList lines;
    for (const ChatMessage* message : turn) {
        // Trimming comes before clipping, so blanks at the start do not use up the 700 code
        // points.
        const QString body = memoryProfile::clipRunes(
            text::trimmed(message->isUser() ? message->titleContent() : message->content),
            memoryLimits::messageCodePoints);
        if (body.isEmpty()) {
            continue;
        }
        lines.append((message->isUser() ? QStringLiteral("用户：") : QStringLiteral("助手：")) +
                     body);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

namespace memoryProfile {

QString clipRunes(const QString& value, qsizetype n) {
    return text::clipCodePoints(value, n);
}

QString clipToTokenBudget(const QString& value, qint64 budget) {
    if (value.isEmpty() || budget < 1) {
        return {};
    }
    if (ChatContext::estimateTokens(value) <= budget) {
        return value;
    }
    // The UTF-16 offset after each code point (an unpaired surrogate counts as one).
    std::vector<qsizetype> ends;
    ends.reserve(std::size_t(value.size()));
    for (qsizetype i = 0; i < value.size();) {
        const bool pair = value.at(i).isHighSurrogate() && i + 1 < value.size() &&
                          value.at(i + 1).isLowSurrogate();
        i += pair ? 2 : 1;
        // For a letter followed by a surrogate pair the offsets are 1 and 3, so a cut never splits
        // the pair.
        ends.push_back(i);
    }
    const auto prefixUnits = [&](qsizetype codePoints) {
        return codePoints == 0 ? qsizetype(0) : ends[std::size_t(codePoints - 1)];
    };
    qsizetype low = 0;
    qsizetype high = qsizetype(ends.size());
    // Finds the longest prefix that fits, provided the estimate does not fall as the text grows.
    // The middle is rounded up: with low 4 and high 5 it is 5, whereas 4 would leave low unchanged
    // and never end. If not even one code point fits, low stays 0 and the result is empty.
    while (low < high) {
        const qsizetype middle = low + (high - low + 1) / 2;
        if (ChatContext::estimateTokens(QStringView(value).first(prefixUnits(middle))) > budget) {
            high = middle - 1;
        } else {
            low = middle;
        }
    }
    return text::trimmed(value.left(prefixUnits(low)));
}

} // namespace memoryProfile

std::optional<MemoryMergeRequest>
buildMemoryMerge(qint64 cursor, std::span<const ChatMessage> messages, qint64 budget) {
    const std::vector<Turn> turns = completeTurns(messages, cursor);
    if (turns.empty()) {
        return std::nullopt;
    }
    QStringList parts;
    qint64 last = cursor;
    for (const Turn& turn : turns) {
        const QString formatted = formatTurn(turn);
        if (!formatted.isEmpty()) {
            // The limits are checked on the whole chunk with the new turn added, so separators
            // count too; parts changes only once the turn is accepted.
            QStringList joined = parts;
            joined.append(formatted);
            const QString whole = text::trimmed(joined.join(QLatin1Char('\n')));
            const QString cut = memoryProfile::clipToTokenBudget(
                memoryProfile::clipRunes(whole, memoryLimits::chunkCodePoints), budget);
            if (cut.isEmpty()) {
                break;
            }
            if (cut.size() < whole.size()) {
                if (!parts.isEmpty()) {
                    break; // this turn starts the next chunk
                }
                // A single turn larger than a chunk is merged in part and then passed.
                parts.append(cut);
                // The cursor passes the whole turn although its tail was cut off; otherwise the
                // next call would pick the same turn again.
                last = turn.back()->id;
                break;
            }
            parts.append(formatted);
        }
        last = turn.back()->id;
    }
    if (!parts.isEmpty()) {
        return MemoryMergeRequest{parts.join(QLatin1Char('\n')), last};
    }
    // Only turns without text were passed, so the chunk just moves the cursor.
    if (last != cursor) {
        return MemoryMergeRequest{QString(), last};
    }
    return std::nullopt;
}

QString memoryMergeUserContent(const QString& profile, const QString& dialogue) {
    const QString existing = text::trimmed(profile);
    return QStringLiteral("已有资料：\n") +
           (existing.isEmpty() ? QStringLiteral("（空）") : existing) +
           QStringLiteral("\n\n新增对话：\n") + dialogue;
}

std::optional<QString> normalizeMemoryProfile(const QString& answer) {
    static const QRegularExpression label(QStringLiteral("^(用户资料|资料)\\s*[:：]\\s*"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    QString value = text::trimmed(answer);
    if (value.isEmpty()) {
        return std::nullopt;
    }
    const QRegularExpressionMatch found = label.match(value);
    if (found.hasMatch()) {
        // The pattern is anchored at the start, so the captured length is also where the remaining
        // text begins.
        value = text::trimmed(value.mid(found.capturedLength()));
    }
    // Checked after the label is gone, so that "资料：（空）" also counts as empty. The first marker is
    // the one memoryMergeUserContent writes for a blank profile.
    if (value.isEmpty() || value == QStringLiteral("（空）") || value == QStringLiteral("(空)")) {
        return std::nullopt;
    }
    value = clipMemoryProfile(value);
    if (value.isEmpty()) {
        return std::nullopt;
    }
    return value;
}
