// One conversation (a row of topics) and the two title rules every writer of titles shares.
#pragma once

#include <QString>

#include <optional>

struct ChatTopic {
    qint64 id = 0;
    QString title;
    std::optional<qint64> providerId; // none once the model service was deleted
    QString model;
    qint64 updatedAt = 0;            // ms since the epoch
    std::optional<qint64> projectId; // none outside projects
    qint64 pinnedAt = 0;             // ms since the epoch; 0 = not pinned

    friend bool operator==(const ChatTopic&, const ChatTopic&) = default;
};

// The longest title in UTF-16 units before it is cut and "…" added.
inline constexpr qsizetype maxTopicTitleUnits = 28;

// White-space runs become one blank, the ends are trimmed, and a text longer than 28 units is
// cut (never inside a surrogate pair) and ends with "…".
QString initialTopicTitle(const QString& text);
// The first non-empty line of a model's title proposal without a leading "Title:"/"标题："
// label, Markdown emphasis, quotes or corner brackets, cut as initialTopicTitle does; none
// when nothing is left.
std::optional<QString> normalizeGeneratedTopicTitle(const QString& text);
