#include "chat/MessageCopy.h"

#include "chat/Markdown.h"
#include "chat/ReadableMarkdown.h"
#include "core/Errors.h"
#include "core/MethodChannel.h"

namespace {

struct FormattedCopy {
    QString plain;
    QString html;
};

// The character references of the HTML renderer; with apostrophe and slash also theirs.
void appendEscaped(QString& out, QStringView text, bool apostropheAndSlash) {
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QStringLiteral("&amp;");
            break;
        case '<':
            out += QStringLiteral("&lt;");
            break;
        case '>':
            out += QStringLiteral("&gt;");
            break;
        case '"':
            out += QStringLiteral("&quot;");
            break;
        case '\'':
            out += apostropheAndSlash ? QStringLiteral("&#39;") : QStringLiteral("'");
            break;
        case '/':
            out += apostropheAndSlash ? QStringLiteral("&#47;") : QStringLiteral("/");
            break;
        default:
            out += c;
            break;
        }
    }
}

QString userMessageHtml(const QString& text) {
    QString html = QStringLiteral("<p>");
    html.reserve(text.size() + 16);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            html += QStringLiteral("<br>");
        }
        appendEscaped(html, lines[i], true);
    }
    html += QStringLiteral("</p>");
    return html;
}

// The renderer's safe mode writes this in place of each raw HTML node, in document order.
const QString rawHtmlPlaceholder = QStringLiteral("<!-- raw HTML omitted -->");

// The tree's HTML with every raw HTML node written as escaped, visible text, so that no markup
// of the reply runs in the program it is pasted into; dangerous link targets are already gone.
QString replyHtml(const markdown::Tree& tree) {
    QString html = tree.html();
    qsizetype found = html.indexOf(rawHtmlPlaceholder);
    if (found < 0) {
        return html + QLatin1Char('\n');
    }
    QString result;
    result.reserve(html.size() + html.size() / 8);
    qsizetype copied = 0;
    markdown::Walker walker(tree.root());
    while (const auto step = walker.next()) {
        const markdown::NodeKind kind = step->node.kind();
        if (kind == markdown::NodeKind::image) {
            // An image's description is rendered as its plain "alt" text, raw HTML included.
            walker.skipChildren(step->node);
            continue;
        }
        if (kind != markdown::NodeKind::htmlBlock && kind != markdown::NodeKind::htmlInline) {
            continue;
        }
        if (found < 0) {
            break;
        }
        result += QStringView(html).mid(copied, found - copied);
        QString literal = step->node.literal();
        if (kind == markdown::NodeKind::htmlBlock) {
            if (literal.endsWith(QLatin1Char('\n'))) {
                literal.chop(1);
            }
            result += QStringLiteral("<p>");
            appendEscaped(result, literal, false);
            result += QStringLiteral("</p>");
        } else {
            appendEscaped(result, literal, false);
        }
        copied = found + rawHtmlPlaceholder.size();
        found = html.indexOf(rawHtmlPlaceholder, copied);
    }
    result += QStringView(html).mid(copied);
    result += QLatin1Char('\n');
    return result;
}

FormattedCopy formattedCopy(const QString& text, bool isMarkdown) {
    if (!isMarkdown) {
        return {text, userMessageHtml(text)};
    }
    const markdown::Tree tree = markdown::Tree::parse(text);
    return {readableMarkdown(tree), replyHtml(tree)};
}

} // namespace

QCoro::Task<> copyMessage(QString text, MessageCopyFormat format, bool isMarkdown,
                          BinaryMessenger& messenger, Clipboard& clipboard) {
    if (format == MessageCopyFormat::markdown) {
        auto copy = clipboard.setText(std::move(text));
        co_await std::move(copy);
        co_return;
    }
    FormattedCopy copy = formattedCopy(text, isMarkdown);
    MethodChannel channel(messenger, QStringLiteral("orvalis/clipboard"));
    Json arguments{{"plain", copy.plain.toStdString()}, {"html", copy.html.toStdString()}};
    auto call = channel.invokeMethod(QStringLiteral("setHtml"), std::move(arguments));
    const MethodResponse response = co_await std::move(call);
    if (response.kind == MethodResponse::Kind::success) {
        co_return;
    }
    if (response.kind == MethodResponse::Kind::error &&
        response.code == MethodChannel::malformedReplyCode) {
        throw StateError(QStringLiteral("the host's answer to setHtml could not be read"));
    }
    auto plainCopy = clipboard.setText(std::move(copy.plain));
    co_await std::move(plainCopy);
}
