#include "ui/DocumentHeight.h"

#include <QFont>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>
#include <optional>

namespace {

constexpr const char* memoProperty = "documentHeightMemo";

// The last height measured at a width other than the shown one. One layout pass asks the same
// width several times over (the size hint, the minimum and the height for the width), and each
// answer costs two layouts of the whole text; the memo answers the repeats until the text, its
// font, its margin or its indent changes.
class HeightMemo final : public QObject {
public:
    explicit HeightMemo(QTextDocument& document)
        : QObject(&document) {
        connect(&document, &QTextDocument::contentsChanged, this, [this] { measured_.reset(); });
    }

    std::optional<int> heightAt(const QTextDocument& document, int width) const {
        if (measured_ && measured_->width == width &&
            measured_->margin == document.documentMargin() &&
            measured_->indent == document.indentWidth() &&
            measured_->font == document.defaultFont()) {
            return measured_->height;
        }
        return std::nullopt;
    }
    void keep(const QTextDocument& document, int width, int height) {
        measured_ = Measured{width, height, document.documentMargin(), document.indentWidth(),
                             document.defaultFont()};
    }

    static HeightMemo& of(QTextDocument& document) {
        if (auto* memo = document.property(memoProperty).value<QObject*>()) {
            return *static_cast<HeightMemo*>(memo);
        }
        auto* memo = new HeightMemo(document);
        document.setProperty(memoProperty, QVariant::fromValue(static_cast<QObject*>(memo)));
        return *memo;
    }

private:
    struct Measured {
        int width;
        int height;
        qreal margin;
        qreal indent;
        QFont font;
    };
    std::optional<Measured> measured_;
};

// Whether every line of the document's present layout ends where its text does, so that any
// width no narrower than its widest line breaks it the same way.
bool noLineWraps(const QTextDocument& document) {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout* lines = block.layout();
        if (lines != nullptr && lines->lineCount() > 1)
            return false;
    }
    return true;
}

} // namespace

int documentHeightAt(QTextDocument& document, int width) {
    const qreal shown = document.textWidth();
    if (qFuzzyCompare(shown, qreal(width))) {
        return int(std::ceil(document.size().height()));
    }
    // A reply of short lines sits in a bubble as wide as its widest line while its text keeps
    // the bubble's cap: its height there is the shown one, without the two layouts of a
    // measure, on every chunk of a streamed reply.
    if (shown > 0 && width >= document.idealWidth() && noLineWraps(document))
        return int(std::ceil(document.size().height()));
    HeightMemo& memo = HeightMemo::of(document);
    if (const std::optional<int> known = memo.heightAt(document, width)) {
        return *known;
    }
    document.setTextWidth(width);
    const int height = int(std::ceil(document.size().height()));
    document.setTextWidth(shown);
    memo.keep(document, width, height);
    return height;
}
