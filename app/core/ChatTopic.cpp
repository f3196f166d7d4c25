/*
 * Makes topic titles from a user's text or a model's proposal. Both ways collapse white space,
 * trim and end in the same cut, so their lengths agree; the proposal first loses its label and
 * outer decoration and can turn out empty.
 */
#include "core/ChatTopic.h"

#include "core/Text.h"

#include <QRegularExpression>

namespace {

// The mark comes on top of the limit: 28 units stay whole, while 29 become at most 28 plus "…".
QString cutTitle(const QString& title) {
    if (title.size() <= maxTopicTitleUnits) {
        return title;
    }
    return text::cutUnits(title, maxTopicTitleUnits) + QChar(0x2026);
}

bool isDecoration(QChar c) {
    switch (c.unicode()) {
    case u'#':
    case u'*':
    case u'"':
    case 0x201C: // “
    case 0x201D: // ”
    case 0x300C: // 「
    case 0x300D: // 」
        return true;
    default:
        return false;
    }
}

} // namespace

QString initialTopicTitle(const QString& value) {
    return cutTitle(text::trimmed(text::collapseWhitespace(value)));
}

std::optional<QString> normalizeGeneratedTopicTitle(const QString& value) {
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    static const QRegularExpression label(QStringLiteral("^(标题|Title)\\s*[:：]\\s*"),
                                          QRegularExpression::CaseInsensitiveOption |
                                              QRegularExpression::UseUnicodePropertiesOption);
    QString line;
    for (const QString& part : value.split(lineBreaks)) {
        line = text::trimmed(part);
        if (!line.isEmpty()) {
            break;
        }
    }
    if (line.isEmpty()) {
        return std::nullopt;
    }
    line.remove(label);
    qsizetype start = 0;
    qsizetype end = line.size();
    // Only the two ends are stripped, so **A*B** becomes A*B. A line made up of decoration, such
    // as ***, ends empty and gives none.
    while (start < end && isDecoration(line[start])) {
        ++start;
    }
    while (end > start && isDecoration(line[end - 1])) {
        --end;
    }
    const QString title = text::trimmed(text::collapseWhitespace(line.mid(start, end - start)));
    if (title.isEmpty()) {
        return std::nullopt;
    }
    return cutTitle(title);
}
