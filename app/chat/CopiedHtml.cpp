/*
 * Builds the HTML for copied messages. A user's text is escaped and wrapped in one paragraph. A
 * reply is rendered from its Markdown tree, then the tree is walked in step with the rendered
 * string, so that each placeholder for omitted raw HTML is replaced by the escaped source of its
 * node.
 */
#include "chat/CopiedHtml.h"

#include "chat/Markdown.h"

namespace {

// The character references of the HTML renderer; with apostrophe and slash also theirs. Every
// byte replaced is ASCII, so UTF-8 passes through unchanged.
void appendHtmlEscaped(std::string& out, std::string_view text, bool apostropheAndSlash) {
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += apostropheAndSlash ? "&#39;" : "'";
            break;
        case '/':
            out += apostropheAndSlash ? "&#47;" : "/";
            break;
        default:
            out += c;
            break;
        }
    }
}

// The renderer's safe mode writes this in place of each raw HTML node, in document order.
constexpr std::string_view rawHtmlPlaceholder = "<!-- raw HTML omitted -->";

} // namespace

std::string userMessageCopyHtml(std::string_view text) {
    std::string html = "<p>";
    // Leaves an eighth of slack for escapes: 800 bytes of text reserve 908. More escapes only cost
    // a reallocation.
    html.reserve(text.size() + text.size() / 8 + 8);
    for (std::size_t begin = 0;;) {
        const std::size_t end = text.find('\n', begin);
        // On the last line end is npos and substr clamps the huge length to what is left. "a", a
        // newline and "b" become <p>a<br>b</p>; empty text gives an empty paragraph.
        appendHtmlEscaped(html, text.substr(begin, end - begin), true);
        if (end == std::string_view::npos) {
            break;
        }
        html += "<br>";
        begin = end + 1;
    }
    html += "</p>";
    return html;
}

std::string replyCopyHtml(const markdown::Tree& tree) {
    std::string html = tree.htmlUtf8();
    // Without a placeholder there is nothing to replace, and the walk is skipped.
    std::size_t found = html.find(rawHtmlPlaceholder);
    if (found == std::string::npos) {
        html += '\n';
        return html;
    }
    std::string result;
    result.reserve(html.size() + html.size() / 8);
    std::size_t copied = 0;
    markdown::Walker walker(tree.root());
    while (const auto step = walker.next()) {
        const markdown::NodeKind kind = step->node.kind();
        if (kind == markdown::NodeKind::image) {
            // An image's description is rendered as its plain "alt" text, raw HTML included.
            walker.skipChildren(step->node);
            // Its raw HTML left no placeholder; visiting the children would pair later nodes with
            // the wrong ones.
            continue;
        }
        if (kind != markdown::NodeKind::htmlBlock && kind != markdown::NodeKind::htmlInline) {
            continue;
        }
        if (found == std::string::npos) {
            break;
        }
        // Copies what lies between the previous placeholder and this one.
        result.append(html, copied, found - copied);
        const QByteArrayView literal = step->node.literalUtf8();
        std::string_view text(literal.data(), std::size_t(literal.size()));
        if (kind == markdown::NodeKind::htmlBlock) {
            // Drops one closing newline of the block, which would otherwise stand before the
            // closing tag.
            if (text.ends_with('\n')) {
                text.remove_suffix(1);
            }
            result += "<p>";
            appendHtmlEscaped(result, text, false);
            result += "</p>";
        } else {
            appendHtmlEscaped(result, text, false);
        }
        copied = found + rawHtmlPlaceholder.size();
        // The search goes on in html, which stays unmodified, so the offsets remain valid and
        // inserted text is not searched.
        found = html.find(rawHtmlPlaceholder, copied);
    }
    // Adds the rest after the last replaced placeholder.
    result.append(html, copied);
    result += '\n';
    return result;
}
