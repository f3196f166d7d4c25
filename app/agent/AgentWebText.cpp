#include "agent/AgentWebText.h"

#include "core/Text.h"

#include <gumbo.h>

#include <memory>
#include <string>
#include <vector>

namespace agentWeb {

namespace {

bool isDroppedElement(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM:
        return true;
    default:
        return false;
    }
}

bool endsWithLineFeed(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_BR:
        return true;
    default:
        return false;
    }
}

// Parse errors are not recorded: each one holds a copy of the open elements, so on a deeply
// nested page they would cost memory and time by the square of its depth.
const GumboOptions& parseOptions() {
    static const GumboOptions options = [] {
        GumboOptions o = kGumboDefaultOptions;
        o.max_errors = 0;
        return o;
    }();
    return options;
}

struct GumboOutputDeleter {
    void operator()(GumboOutput* output) const { gumbo_destroy_output(&parseOptions(), output); }
};

const GumboNode* bodyOf(const GumboNode* root) {
    if (root == nullptr || root->type != GUMBO_NODE_ELEMENT) {
        return nullptr;
    }
    const GumboVector& children = root->v.element.children;
    for (unsigned int i = 0; i < children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY) {
            return child;
        }
    }
    return nullptr;
}

// Walked with a stack of its own: a page may nest elements many thousands deep. A template's
// contents are inert, not children of the document, and stay out as comments do.
std::string textOf(const GumboNode* body) {
    struct Frame {
        const GumboNode* element;
        unsigned int next;
    };
    std::string text;
    std::vector<Frame> open{{body, 0}};
    while (!open.empty()) {
        Frame& top = open.back();
        const GumboVector& children = top.element->v.element.children;
        if (top.next == children.length) {
            if (endsWithLineFeed(top.element->v.element.tag)) {
                text += '\n';
            }
            open.pop_back();
            continue;
        }
        const auto* child = static_cast<const GumboNode*>(children.data[top.next++]);
        switch (child->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            text += child->v.text.text;
            break;
        case GUMBO_NODE_ELEMENT:
            if (!isDroppedElement(child->v.element.tag)) {
                open.push_back({child, 0});
            }
            break;
        default:
            break;
        }
    }
    return text;
}

// Every run of blanks, tabs and carriage returns becomes one blank.
QString collapseBlankRuns(const QString& text) {
    QString result(text.size(), Qt::Uninitialized);
    QChar* out = result.data();
    bool inRun = false;
    for (const QChar c : text) {
        const bool blank = c == u' ' || c == u'\t' || c == u'\r';
        if (!blank || !inRun) {
            *out++ = blank ? QChar(u' ') : c;
        }
        inRun = blank;
    }
    result.truncate(out - result.constData());
    return result;
}

// White space as regular expressions' \s reads it: the Unicode space separators, tab, vertical
// tab, form feed, U+FEFF and the line ends.
bool isPatternSpace(char16_t c) {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// A line feed, any white space and one or more further line feeds become two line feeds: the
// match runs from a line feed to the last line feed of the white space that follows it.
QString joinBlankLines(const QString& text) {
    QString result(text.size(), Qt::Uninitialized);
    QChar* out = result.data();
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        const QChar c = text.at(i);
        if (c != u'\n') {
            *out++ = c;
            ++i;
            continue;
        }
        qsizetype lastFeed = -1;
        for (qsizetype j = i + 1; j < size && isPatternSpace(text.at(j).unicode()); ++j) {
            if (text.at(j) == u'\n') {
                lastFeed = j;
            }
        }
        *out++ = u'\n';
        if (lastFeed < 0) {
            ++i;
        } else {
            *out++ = u'\n';
            i = lastFeed + 1;
        }
    }
    result.truncate(out - result.constData());
    return result;
}

} // namespace

QString extractAgentWebText(const QString& html) {
    const QByteArray bytes = html.toUtf8();
    const std::unique_ptr<GumboOutput, GumboOutputDeleter> output(
        gumbo_parse_with_options(&parseOptions(), bytes.constData(), size_t(bytes.size())));
    const GumboNode* body = bodyOf(output ? output->root : nullptr);
    if (body == nullptr) {
        return {};
    }
    const std::string text = textOf(body);
    return text::trimmed(joinBlankLines(collapseBlankRuns(QString::fromStdString(text))));
}

} // namespace agentWeb
