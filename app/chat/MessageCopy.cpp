/*
 * Copies a message either as its source text or as a plain and an HTML version sent to the host in
 * one channel call. If the host cannot take the pair, the plain version goes to the ordinary
 * clipboard instead.
 */
#include "chat/MessageCopy.h"

#include "chat/CopiedHtml.h"
#include "chat/Markdown.h"
#include "chat/ReadableMarkdown.h"
#include "core/Errors.h"
#include "core/MethodChannel.h"

#include <string>

namespace {

// Both texts in UTF-8, as the channel carries them.
struct FormattedCopy {
    std::string plain;
    std::string html;
};

FormattedCopy formattedCopy(const QString& text, bool isMarkdown) {
    if (!isMarkdown) {
        std::string plain = text.toStdString();
        // The HTML is made from plain before plain is moved into the result.
        std::string html = userMessageCopyHtml(plain);
        return {std::move(plain), std::move(html)};
    }
    // One parse feeds both versions, so they come from the same tree.
    const markdown::Tree tree = markdown::Tree::parse(text);
    return {readableMarkdownUtf8(tree), replyCopyHtml(tree)};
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
    Json arguments = Json::object();
    arguments["plain"] = copy.plain; // kept for the plain copy below
    arguments["html"] = std::move(copy.html);
    auto call = channel.invokeMethod(QStringLiteral("setHtml"), std::move(arguments));
    const MethodResponse response = co_await std::move(call);
    if (response.kind == MethodResponse::Kind::success) {
        co_return;
    }
    // An unreadable answer leaves open what the host did, so it is reported and the fallback is
    // skipped.
    if (response.kind == MethodResponse::Kind::error &&
        response.code == MethodChannel::malformedReplyCode) {
        throw StateError(QStringLiteral("the host's answer to setHtml could not be read"));
    }
    // Reached when the host has no handler or answered with an ordinary error.
    auto plainCopy = clipboard.setText(QString::fromStdString(copy.plain));
    co_await std::move(plainCopy);
}
