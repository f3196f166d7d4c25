// A QTextDocument built by our own walk of the Markdown tree (never setMarkdown or setHtml), so
// that links, images and styles stay under our control, and kept up to date as a streamed reply
// grows: blocks that can no longer change are neither parsed nor laid out again.
#pragma once

#include "chat/Markdown.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QTextFormat>

#include <memory>
#include <optional>
#include <vector>

class QTextDocument;
class QTextList;

namespace markdown {

// Sizes are logical pixels.
namespace metrics {
inline constexpr int bodyPixelSize = 15;
inline constexpr qreal lineHeightPercent = 150;
inline constexpr qreal codeLineHeightPercent = 125;
inline constexpr int paragraphSpacing = 10;
inline constexpr int tightItemSpacing = 2;
inline constexpr int codePadding = 12;
inline constexpr int codeRadius = 8;
inline constexpr int quoteBarWidth = 3;
inline constexpr int quoteIndent = 16;
inline constexpr int listIndent = 24;
inline constexpr int tableCellPadding = 6;
// Deeper nesting is drawn at this depth, so hostile input cannot push text out of the view.
inline constexpr int maxVisibleDepth = 8;
} // namespace metrics

// What the walk stores in the document for the view to read back.
namespace property {
inline constexpr int linkTarget = QTextFormat::UserProperty + 1;   // char: the target, verbatim
inline constexpr int imageAddress = QTextFormat::UserProperty + 2; // char: a placeholder to load
inline constexpr int codeBlock = QTextFormat::UserProperty + 3;    // block: a line of code
inline constexpr int quoteDepth = QTextFormat::UserProperty + 4;   // block: quotes around it
inline constexpr int naturalWidth = QTextFormat::UserProperty + 5; // image: its pixel width
inline constexpr int naturalHeight = QTextFormat::UserProperty + 6;
// Each line of a code block is a block of its own, so that a growing block of code lays out
// only its new lines; these mark its first and last line.
inline constexpr int codeFirstLine = QTextFormat::UserProperty + 7; // block: bool
inline constexpr int codeLastLine = QTextFormat::UserProperty + 8;  // block: bool
} // namespace property

struct DocumentStyle {
    QFont body; // the paragraph font, 15 px
    QFont mono;
    QColor label;
    QColor secondary;
    QColor accent;
    QColor codeGround;
    QColor failure;
    QColor separator;
    int imageWidth = 0; // images are scaled down to this width; 0: their own width

    bool operator==(const DocumentStyle&) const = default;
};

// How the images of one view show.
class ImageSource {
public:
    virtual ~ImageSource() = default;
    // False: each image is one grey line of its alternative text, else its address.
    virtual bool showImages() const = 0;
    // The picture for address when one is at hand (a data: image, or one loaded on a click).
    virtual std::optional<QImage> picture(const QString& address) = 0;
    // Whether a click on the placeholder of address loads it.
    virtual bool canLoad(const QString& address) const = 0;
    // Whether the last load of address failed.
    virtual bool failed(const QString& address) const = 0;
};

// An http or https address: its image loads when the placeholder is clicked.
bool isLoadableImageAddress(const QString& address);

// Renders Markdown into a document of its own.
class DocumentRender final {
public:
    DocumentRender();
    DocumentRender(const DocumentRender&) = delete;
    DocumentRender& operator=(const DocumentRender&) = delete;
    ~DocumentRender();

    // The document shown; render() replaces it, update() may edit it in place.
    QTextDocument* document() const { return document_.get(); }

    // Renders text whole, into a new document. Gives back the document it replaced, for the
    // caller to drop once nothing shows it any more.
    [[nodiscard]] std::unique_ptr<QTextDocument>
    render(const QString& text, const DocumentStyle& style, ImageSource& images);
    // Renders text, keeping the finished blocks of the previous text when text extends it and
    // the style is unchanged (a new image width counts only once pictures show): only the part
    // from the last of them is parsed and written again.
    // Gives back the replaced document when it rendered whole, else none.
    [[nodiscard]] std::unique_ptr<QTextDocument>
    update(const QString& text, const DocumentStyle& style, ImageSource& images);

    const QString& text() const { return text_; }
    // Top-level blocks the last update kept as they were (for tests and benchmarks).
    int keptBlocks() const { return kept_; }

private:
    struct Entry {
        qsizetype offset; // where the block's first line starts in the text
        int position;     // where its part of the document starts
        bool fresh;       // whether it began in an empty block already there
        bool cuttable;    // whether its offset can be trusted as a place to parse again from
    };

    // Where one item of a top-level list starts: in the text, and in the document as an entry's
    // position does.
    struct ItemStart {
        qsizetype offset;
        int position;
        bool fresh;
    };

    // The items of the last top-level list written, so that a long list that ends the text is
    // parsed again from its last item instead of whole.
    struct ListItems {
        std::size_t entry;
        std::vector<ItemStart> items;
        QPointer<QTextList> list; // none when its numbers are text
        int start;                // the list's first number
        int numbered;             // items numbered as text
        bool tight;
        bool ordered;
        QChar marker; // its bullet, or the delimiter after its numbers
    };

    // A fenced code block that ends the text and that nothing closes yet.
    struct OpenFence {
        QChar mark;
        qsizetype run;          // the opening fence's length: a closing one is at least as long
        qsizetype contentStart; // where its first line of code starts in the text
        // Where an unfinished last line starts that, as it stands, closes the block: a parse
        // ends the block before it, so it shows nowhere until it is finished or changes.
        std::optional<qsizetype> closing;
    };

    bool looksTheSame(const DocumentStyle& style) const;
    void noteOpenFence();
    // Appends the new text of an open fenced code block in place, and when a fence closes it
    // writes only what follows; false when it may not.
    bool appendToOpenFence(const QString& text, const DocumentStyle& style, ImageSource& images);
    void writeFrom(qsizetype offset, const DocumentStyle& style, ImageSource& images, bool fresh);
    // Parses text again from an item of the list that the parse starts in, when that list ends
    // the text; false when the items above could change with it.
    bool continueList(qsizetype first, const QString& text, const DocumentStyle& style,
                      ImageSource& images);
    void writeTree(const Tree& tree, qsizetype offset, const DocumentStyle& style,
                   ImageSource& images, bool fresh, std::optional<ListItems> continued);
    qsizetype firstReparsedEntry() const;
    void truncateAt(int position);

    std::unique_ptr<QTextDocument> document_;
    QString text_;
    DocumentStyle style_;
    std::vector<Entry> entries_;
    bool definesReference_ = false;
    bool pictures_ = false; // whether a picture was written since the last whole render
    std::optional<OpenFence> openFence_;
    std::optional<ListItems> listItems_;
    int kept_ = 0;
};

// Whether a line of text may define a link reference ("[label]: target", also inside quotes
// and list items); such a definition can change links above it.
bool mayDefineLinkReference(QStringView text);

} // namespace markdown
