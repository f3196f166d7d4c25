/*
 * Wraps cmark-gfm: Tree::parse() cleans the source, feeds it to a parser with the extensions
 * attached and keeps parser and node tree together in Parts. Node is a thin handle on one cmark
 * node and Walker an iterator over a subtree; neither owns nodes, so both are valid only while the
 * tree lives. Text comes out either as QString or as the UTF-8 that cmark holds, and htmlUtf8()
 * renders with the options and extensions used for parsing.
 */
#include "chat/Markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstring>
#include <mutex>
#include <stdexcept>

// The node kinds the table and strikethrough extensions register; their library exports them
// without a header.
extern "C" {
// These are variables, not enumerators, so they cannot be case labels; kind() compares them one by
// one after its switch.
extern cmark_node_type CMARK_NODE_TABLE;
extern cmark_node_type CMARK_NODE_TABLE_ROW;
extern cmark_node_type CMARK_NODE_TABLE_CELL;
extern cmark_node_type CMARK_NODE_STRIKETHROUGH;
}

namespace markdown {
namespace {

// Used for parsing and rendering alike. CMARK_OPT_UNSAFE is not set, so the renderer leaves out
// raw HTML and dangerous link targets.
constexpr int parseOptions = CMARK_OPT_DEFAULT;
// parse() looks each name up in cmark's registry and throws when one is not found.
constexpr const char* extensionNames[] = {"table", "strikethrough", "autolink", "tagfilter",
                                          "tasklist"};

struct ParserDeleter {
    void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct NodeDeleter {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};

// cmark gives null where a node has no such text, for instance the literal of a paragraph; that
// becomes a null QString.
QString fromUtf8(const char* text) {
    return text == nullptr ? QString() : QString::fromUtf8(text, qsizetype(std::strlen(text)));
}

// NUL and unpaired surrogates become U+FFFD before encoding, so the UTF-8 handed to the parser
// is always valid and says what the view will show.
QByteArray sanitizedUtf8(QStringView source) {
    // Most text holds neither; one scan spares it the copy.
    if (!needsSanitizing(source))
        return source.toUtf8();
    QString clean;
    clean.reserve(source.size());
    const qsizetype size = source.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar unit = source[i];
        // A valid pair such as D83D DE00 is copied whole and the index moves past its second half.
        // A D83D without a low surrogate after it becomes one U+FFFD, so the cleaned text has as
        // many UTF-16 units as the source.
        if (unit.isHighSurrogate() && i + 1 < size && source[i + 1].isLowSurrogate()) {
            clean.append(unit);
            clean.append(source[++i]);
        } else if (unit.isSurrogate() || unit.unicode() == 0) {
            clean.append(QChar::ReplacementCharacter);
        } else {
            clean.append(unit);
        }
    }
    return clean.toUtf8();
}

void registerExtensions() {
    // The registry belongs to the whole process. With call_once, first parses on several threads
    // register once, and the others wait until that is done.
    static std::once_flag once;
    std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

// A task item keeps the node type of an ordinary list item; only the type string, which the
// extension supplies, tells it apart.
bool isTaskItem(cmark_node* node) {
    const char* type = cmark_node_get_type_string(node);
    return type != nullptr && std::strcmp(type, "tasklist") == 0;
}

} // namespace

// Applies the same test to each unit as the copying loop of sanitizedUtf8(). The two must change
// together: a unit missed here would reach the parser unreplaced.
bool needsSanitizing(QStringView source) {
    const qsizetype size = source.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar unit = source[i];
        // Skips the low half of a valid pair, which would otherwise count as unpaired on the next
        // round.
        if (unit.isHighSurrogate() && i + 1 < size && source[i + 1].isLowSurrogate()) {
            ++i;
        } else if (unit.isSurrogate() || unit.unicode() == 0) {
            return true;
        }
    }
    return false;
}

// Flattens what stands between the brackets of an image to plain text: "a *b* `c`" gives "a b c".
// Emphasis, links and nested images add nothing themselves, but the walker still goes through
// their children, so their text is kept.
std::string imageAltUtf8(Node image) {
    std::string alt;
    Walker walker(image);
    while (const auto step = walker.next()) {
        switch (step->node.kind()) {
        case NodeKind::text:
        case NodeKind::code:
        // The kinds handled here are leaves, which the walker reports once, on entering, so no
        // text is added twice. Inline HTML goes in as written, tags included and unescaped.
        case NodeKind::htmlInline: {
            const QByteArrayView literal = step->node.literalUtf8();
            alt.append(literal.data(), std::size_t(literal.size()));
            break;
        }
        case NodeKind::softBreak:
        // A line break in the source becomes a space, so that the words on both sides stay apart.
        case NodeKind::lineBreak:
            alt += ' ';
            break;
        default:
            break;
        }
    }
    return alt;
}

// ---- Node ----

NodeKind Node::kind() const {
    const cmark_node_type type = cmark_node_get_type(node_);
    // The switch covers the built-in kinds, whose values are compile-time constants.
    switch (type) {
    case CMARK_NODE_DOCUMENT:
        return NodeKind::document;
    case CMARK_NODE_BLOCK_QUOTE:
        return NodeKind::blockQuote;
    case CMARK_NODE_LIST:
        return NodeKind::list;
    case CMARK_NODE_ITEM:
        return NodeKind::item;
    case CMARK_NODE_CODE_BLOCK:
        return NodeKind::codeBlock;
    case CMARK_NODE_HTML_BLOCK:
        return NodeKind::htmlBlock;
    case CMARK_NODE_PARAGRAPH:
        return NodeKind::paragraph;
    case CMARK_NODE_HEADING:
        return NodeKind::heading;
    case CMARK_NODE_THEMATIC_BREAK:
        return NodeKind::thematicBreak;
    case CMARK_NODE_TEXT:
        return NodeKind::text;
    case CMARK_NODE_SOFTBREAK:
        return NodeKind::softBreak;
    case CMARK_NODE_LINEBREAK:
        return NodeKind::lineBreak;
    case CMARK_NODE_CODE:
        return NodeKind::code;
    case CMARK_NODE_HTML_INLINE:
        return NodeKind::htmlInline;
    case CMARK_NODE_EMPH:
        return NodeKind::emphasis;
    case CMARK_NODE_STRONG:
        return NodeKind::strong;
    case CMARK_NODE_LINK:
        return NodeKind::link;
    case CMARK_NODE_IMAGE:
        return NodeKind::image;
    default:
        break;
    }
    // The extension kinds are variables, set when the extensions register.
    if (type == CMARK_NODE_TABLE)
        return NodeKind::table;
    if (type == CMARK_NODE_TABLE_ROW)
        return NodeKind::tableRow;
    if (type == CMARK_NODE_TABLE_CELL)
        return NodeKind::tableCell;
    if (type == CMARK_NODE_STRIKETHROUGH)
        return NodeKind::strikethrough;
    // A node of a kind not listed above is reported as other instead of failing.
    return NodeKind::other;
}

// For this and the four steps below, a neighbour that does not exist gives a Node around a null
// pointer, as for the parent of the root.
Node Node::parent() const {
    return Node(cmark_node_parent(node_));
}
Node Node::firstChild() const {
    return Node(cmark_node_first_child(node_));
}
Node Node::lastChild() const {
    return Node(cmark_node_last_child(node_));
}
Node Node::next() const {
    return Node(cmark_node_next(node_));
}
Node Node::previous() const {
    return Node(cmark_node_previous(node_));
}

QString Node::literal() const {
    return fromUtf8(cmark_node_get_literal(node_));
}
// A view into the node's own memory, without a copy or a conversion; it must not outlive the tree.
QByteArrayView Node::literalUtf8() const {
    const char* text = cmark_node_get_literal(node_);
    return text == nullptr ? QByteArrayView() : QByteArrayView(text, qsizetype(std::strlen(text)));
}
QString Node::url() const {
    return fromUtf8(cmark_node_get_url(node_));
}
QString Node::title() const {
    return fromUtf8(cmark_node_get_title(node_));
}
int Node::headingLevel() const {
    return cmark_node_get_heading_level(node_);
}

// Whatever is not an ordered list counts as bullet, a node that is no list included, so check
// kind() first.
ListKind Node::listKind() const {
    return cmark_node_get_list_type(node_) == CMARK_ORDERED_LIST ? ListKind::ordered
                                                                 : ListKind::bullet;
}

int Node::listStart() const {
    return cmark_node_get_list_start(node_);
}
bool Node::listTight() const {
    return cmark_node_get_list_tight(node_) != 0;
}
QString Node::fenceInfo() const {
    return fromUtf8(cmark_node_get_fence_info(node_));
}

// None means that the node is no task item, which a plain false could not tell from an unchecked
// box.
std::optional<bool> Node::taskChecked() const {
    if (cmark_node_get_type(node_) != CMARK_NODE_ITEM || !isTaskItem(node_))
        return std::nullopt;
    return cmark_gfm_extensions_get_tasklist_item_checked(node_);
}

// One entry for each column, and an empty list for a node that is no table. A delimiter row of
// ":--", ":-:" and "---" gives left, center and none.
std::vector<CellAlignment> Node::tableAlignments() const {
    std::vector<CellAlignment> result;
    if (cmark_node_get_type(node_) != CMARK_NODE_TABLE)
        return result;
    const uint16_t columns = cmark_gfm_extensions_get_table_columns(node_);
    const uint8_t* alignments = cmark_gfm_extensions_get_table_alignments(node_);
    result.reserve(columns);
    for (uint16_t i = 0; i < columns; ++i) {
        // Without an alignment array every column falls to the default case and gets none.
        switch (alignments == nullptr ? 0 : alignments[i]) {
        case 'l':
            result.push_back(CellAlignment::left);
            break;
        case 'c':
            result.push_back(CellAlignment::center);
            break;
        case 'r':
            result.push_back(CellAlignment::right);
            break;
        default:
            result.push_back(CellAlignment::none);
            break;
        }
    }
    return result;
}

bool Node::isHeaderRow() const {
    return cmark_node_get_type(node_) == CMARK_NODE_TABLE_ROW &&
           cmark_gfm_extensions_get_table_row_is_header(node_) != 0;
}

int Node::startLine() const {
    return cmark_node_get_start_line(node_);
}
int Node::endLine() const {
    return cmark_node_get_end_line(node_);
}

// ---- Tree ----

struct Tree::Parts {
    // The parser owns the extension list that the HTML renderer needs, so it lives as long as
    // the tree.
    std::unique_ptr<cmark_parser, ParserDeleter> parser;
    // Members are destroyed in reverse order, so the nodes are freed before the parser declared
    // above them.
    std::unique_ptr<cmark_node, NodeDeleter> root;
};

Tree::Tree(std::unique_ptr<Parts> parts)
    : parts_(std::move(parts)) {}
// Moving hands over the pointer to Parts, so Nodes taken earlier stay valid with the new owner.
// The moved-from tree holds no parts: root() and the HTML methods must not be called on it.
Tree::Tree(Tree&&) noexcept = default;
Tree& Tree::operator=(Tree&&) noexcept = default;
// Defined here, where Parts is complete, because unique_ptr needs the full type to delete it.
Tree::~Tree() = default;

Tree Tree::parse(QStringView source) {
    // Registration has to come first, or the lookups below would find no extension.
    registerExtensions();
    auto parts = std::make_unique<Parts>();
    parts->parser.reset(cmark_parser_new(parseOptions));
    if (!parts->parser)
        throw std::bad_alloc();
    for (const char* name : extensionNames) {
        cmark_syntax_extension* extension = cmark_find_syntax_extension(name);
        if (extension == nullptr)
            throw std::runtime_error("Markdown extension missing");
        // Extensions must be attached before the text is fed, since they take part in recognising
        // blocks while it is read.
        cmark_parser_attach_syntax_extension(parts->parser.get(), extension);
    }
    const QByteArray utf8 = sanitizedUtf8(source);
    cmark_parser_feed(parts->parser.get(), utf8.constData(), size_t(utf8.size()));
    // finish() completes the parse and gives up the document, which Parts then has to free apart
    // from the parser.
    parts->root.reset(cmark_parser_finish(parts->parser.get()));
    if (!parts->root)
        throw std::bad_alloc();
    return Tree(std::move(parts));
}

Node Tree::root() const {
    return Node(parts_->root.get());
}

QString Tree::html() const {
    const std::string rendered = htmlUtf8();
    return QString::fromUtf8(rendered.data(), qsizetype(rendered.size()));
}

std::string Tree::htmlUtf8() const {
    // The extension list belongs to the parser, which is why Parts keeps it after parsing is done.
    char* rendered = cmark_render_html(parts_->root.get(), parseOptions,
                                       cmark_parser_get_syntax_extensions(parts_->parser.get()));
    if (rendered == nullptr)
        throw std::bad_alloc();
    std::string result;
    const std::size_t size = std::strlen(rendered);
    // The spare byte lets a caller append one character, such as a final line feed, without a new
    // allocation.
    result.reserve(size + 1);
    result.append(rendered, size);
    // The buffer came from cmark's allocator and has to go back to it, not to delete.
    cmark_get_default_mem_allocator()->free(rendered);
    return result;
}

// ---- Walker ----

Walker::Walker(Node root)
    : iter_(cmark_iter_new(root.node_)) {
    if (iter_ == nullptr)
        throw std::bad_alloc();
}

Walker::~Walker() {
    cmark_iter_free(iter_);
}

// A node with possible children gives two steps, entering and leaving; a leaf gives only the
// first. For "*a*" the steps enter document, paragraph, emphasis and text, then leave emphasis,
// paragraph and document.
std::optional<Walker::Step> Walker::next() {
    const cmark_event_type event = cmark_iter_next(iter_);
    if (event == CMARK_EVENT_DONE || event == CMARK_EVENT_NONE)
        return std::nullopt;
    return Step{Node(cmark_iter_get_node(iter_)), event == CMARK_EVENT_ENTER};
}

// The reset makes the leaving of node the current event, so the following next() gives what comes
// after it. Callers therefore get no leaving step for a skipped node and must do its closing work
// themselves; after skipping the root the walk is over.
void Walker::skipChildren(Node node) {
    cmark_iter_reset(iter_, node.node_, CMARK_EVENT_EXIT);
}

} // namespace markdown
