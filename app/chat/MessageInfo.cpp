/*
 * Builds the list of details and buttons shown for a message, formats their values and works out
 * the state of its speech button. The caller's show function decides field by field what appears,
 * and the order of the checks is the order of the items. Labels stay as translation keys in the
 * items until messageInfoText looks them up.
 */
#include "chat/MessageInfo.h"

#include "chat/ReadableMarkdown.h"
#include "i18n/I18n.h"

namespace {

const QString dash = QStringLiteral("—");

QString countText(std::optional<qint64> count) {
    return count ? QString::number(*count) : dash;
}

} // namespace

QString formatLoadingDuration(qint64 ms) {
    if (ms < 1000)
        return QString::number(ms) + QStringLiteral("ms");
    // The milliseconds are padded to three digits, so 1005 reads "1s 005ms" and not "1s 5ms".
    return QStringLiteral("%1s %2ms").arg(ms / 1000).arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

QString formatInfoTime(std::optional<qint64> ms) {
    if (!ms)
        return dash;
    if (*ms <= 999)
        return QString::number(*ms) + QStringLiteral("ms");
    // Tenths of a second, half up, in integers so that 1250 never lands on 1.2 by binary error.
    const qint64 tenths = (*ms + 50) / 100;
    return QStringLiteral("%1.%2s").arg(tenths / 10).arg(tenths % 10);
}

QList<MessageInfoItem> messageInfoItems(const ChatMessage& message, bool canSpeak,
                                        const std::function<bool(ChatInfoField)>& show) {
    using Kind = MessageInfoItem::Kind;
    const bool assistant = !message.isUser();
    QList<MessageInfoItem> items;
    if (show(ChatInfoField::modelId)) {
        // One setting covers both the provider and the model, and each is left out when unknown.
        if (message.providerName)
            items.append({Kind::provider, {}, *message.providerName});
        if (message.modelId)
            items.append({Kind::model, {}, *message.modelId});
    }
    if (assistant) {
        if (message.firstTokenMs && show(ChatInfoField::firstFrame))
            items.append({Kind::text, QStringLiteral("i18n.first_text"),
                          formatInfoTime(message.firstTokenMs)});
        if (message.totalMs && show(ChatInfoField::totalTime))
            items.append(
                {Kind::text, QStringLiteral("i18n.time"), formatInfoTime(message.totalMs)});
        if (show(ChatInfoField::tokens)) {
            // One known count is enough to show both rows, with a dash for the other. With neither
            // known, a single dash row appears, and only if the message names a model.
            if (message.inputTokens || message.outputTokens) {
                items.append(
                    {Kind::text, QStringLiteral("i18n.input"), countText(message.inputTokens)});
                items.append(
                    {Kind::text, QStringLiteral("i18n.output"), countText(message.outputTokens)});
            } else if (message.modelId) {
                items.append({Kind::text, {}, QStringLiteral("Token ") + dash});
            }
        }
    }
    if (show(ChatInfoField::characters)) {
        // A reply is counted on its readable text, so the count does not follow the Markdown
        // source.
        const QString counted = assistant ? readableMarkdown(message.content) : message.content;
        items.append({Kind::text, QStringLiteral("i18n.chars"),
                      QString::number(visibleCharacterCount(counted)), true});
    }
    if (show(ChatInfoField::copy))
        items.append({Kind::copy, {}, {}});
    if (assistant && canSpeak && show(ChatInfoField::speech))
        items.append({Kind::speech, {}, {}});
    return items;
}

QString messageInfoText(const MessageInfoItem& item) {
    if (item.labelKey.isEmpty())
        return item.value;
    const QString label = T(item.labelKey);
    return item.valueFirst ? item.value + QLatin1Char(' ') + label
                           : label + QLatin1Char(' ') + item.value;
}

RowSpeech rowSpeech(SpeechPlaybackState chatState, std::optional<qint64> speakingMessageId,
                    qint64 messageId) {
    // An empty optional equals no id, so no row matches while nothing is being spoken.
    const bool thisOne = speakingMessageId == messageId;
    const SpeechPlaybackState state = thisOne ? chatState : SpeechPlaybackState::idle;
    // While message 7 is playing, row 7 gets playing and enabled, and row 8 gets idle and
    // disabled. In a state that is neither idle nor playing, the button is disabled in every row.
    const bool enabled = chatState == SpeechPlaybackState::idle ||
                         (thisOne && chatState == SpeechPlaybackState::playing);
    return {state, enabled};
}
