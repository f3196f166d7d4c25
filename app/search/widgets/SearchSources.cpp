/*
 * Shows web sources as a foldable list: a header button with the count and, under it, one
 * self-painted button per source. The constructor builds the buttons once from sources_, and
 * entries_ and entryViews_ hold them in the same order, so an index into sources_ fits both. A
 * click on the header goes through setExpanded, which shows or hides the list and redraws the
 * chevron, while a click on an entry passes its address to the callback. A language change
 * rewrites the texts, and a palette change recolours the header and repaints the entries.
 */
#include "search/widgets/SearchSources.h"

#include "i18n/I18n.h"
#include "search/SafeSearchUrl.h"
#include "ui/ElidedLines.h"
#include "ui/IosColors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int sourceIconSize = 14;

// The pixmap holds device pixels, 21 by 21 at a ratio of 1.5, but setting the ratio before the
// painter starts lets draw work in logical units from 0 to 14. The fill is needed because a new
// pixmap's content is undefined.
QPixmap paintedIcon(const QColor& colour, qreal ratio, const std::function<void(QPainter&)>& draw) {
    QPixmap pixmap(QSize(sourceIconSize, sourceIconSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, 1.3);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    draw(painter);
    return pixmap;
}

QPixmap globeIcon(const QColor& colour, qreal ratio) {
    return paintedIcon(colour, ratio, [](QPainter& p) {
        // The ball is 11 units wide, from 1.5 to 12.5, which keeps the stroke inside the icon.
        // Taking 30 percent off each side leaves an inner ellipse 4.4 wide, from 4.8 to 9.2.
        const QRectF ball(1.5, 1.5, sourceIconSize - 3, sourceIconSize - 3);
        p.drawEllipse(ball);
        p.drawEllipse(ball.adjusted(ball.width() * 0.3, 0, -ball.width() * 0.3, 0));
        p.drawLine(QPointF(ball.left(), ball.center().y()),
                   QPointF(ball.right(), ball.center().y()));
    });
}

QPixmap chevronIcon(const QColor& colour, qreal ratio, bool up) {
    return paintedIcon(colour, ratio, [up](QPainter& p) {
        // Y grows downwards, so the upward chevron has its two ends at 9 and its tip at 5.
        const qreal top = up ? 9.0 : 5.0;
        const qreal bottom = up ? 5.0 : 9.0;
        QPainterPath path;
        path.moveTo(3.5, top);
        path.lineTo(7.0, bottom);
        path.lineTo(10.5, top);
        p.drawPath(path);
    });
}

void setLabelColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

// A flat button whose content is laid out by child widgets that let the presses through.
QPushButton* flatButton(QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; }"));
    return button;
}

template <typename W> W* passThrough(W* widget) {
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    return widget;
}

// Both heightForWidth and paintEvent count with these two values, so the height reserved and the
// text drawn stay in step.
constexpr int entryPadding = 3;
constexpr int entryLineGap = 1;

} // namespace

SearchSourceEntry::SearchSourceEntry(QString title, QString host, QWidget* parent)
    : QAbstractButton(parent)
    , title_(std::move(title))
    , host_(std::move(host)) {
    setCursor(Qt::PointingHandCursor);
    // The title may wrap, so the policy tells layouts to ask heightForWidth instead of relying on
    // one fixed height.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void SearchSourceEntry::setTitle(const QString& title) {
    title_ = title;
    updateGeometry();
    update();
}

QFont SearchSourceEntry::hostFont() const {
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    return small;
}

QStringList SearchSourceEntry::titleLines() const {
    return elidedLines(title_, font(), width(), 2);
}

// Must wrap the title exactly as titleLines does, or the painted lines would not fit. With two
// title lines of 16 and a host line of 14 the height is 6 + 32 + 1 + 14 = 53. An empty title still
// reserves one line.
int SearchSourceEntry::heightForWidth(int width) const {
    const qsizetype lines = std::max<qsizetype>(1, elidedLines(title_, font(), width, 2).size());
    return 2 * entryPadding + static_cast<int>(lines) * QFontMetrics(font()).lineSpacing() +
           entryLineGap + QFontMetrics(hostFont()).lineSpacing();
}

QSize SearchSourceEntry::sizeHint() const {
    // A title 300 wide asks for 301 pixels; a very long one stops at 480 and is wrapped or elided.
    const int width = std::min(QFontMetrics(font()).horizontalAdvance(title_) + 1, 480);
    return {width, heightForWidth(width)};
}

QSize SearchSourceEntry::minimumSizeHint() const {
    const int width = QFontMetrics(font()).averageCharWidth() * 6;
    return {width, heightForWidth(width)};
}

void SearchSourceEntry::paintEvent(QPaintEvent*) {
    const IosPalette& colours = IosColors::current();
    QPainter painter(this);
    if (isDown()) {
        painter.fillRect(rect(), palette().color(QPalette::Midlight));
    }
    const QFontMetrics titleMetrics(font());
    int y = entryPadding + titleMetrics.ascent();
    painter.setFont(font());
    painter.setPen(IosColors::skinAccent(colours.skin));
    for (const QString& line : titleLines()) {
        painter.drawText(0, y, line);
        y += titleMetrics.lineSpacing();
    }
    const QFont small = hostFont();
    const QFontMetrics hostMetrics(small);
    // After the loop y is the baseline of the line after the last title line. Taking off the
    // title's ascent gives that line's top, from which the host's baseline is measured. With one
    // line of spacing 16, ascents of 12 and 10: 3 + 12 + 16 = 31, then 31 + 1 - 12 + 10 = 30.
    y += entryLineGap - titleMetrics.ascent() + hostMetrics.ascent();
    painter.setFont(small);
    painter.setPen(colours.secondary);
    painter.drawText(0, y, hostMetrics.elidedText(host_, Qt::ElideRight, width()));
}

void SearchSourceEntry::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QAbstractButton::changeEvent(event);
}

SearchSources::SearchSources(QList<SearchSource> sources,
                             std::function<void(const QString&)> onOpenLink, QWidget* parent)
    : QWidget(parent)
    , sources_(std::move(sources))
    , onOpenLink_(std::move(onOpenLink)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto* header = flatButton(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 2, 0, 2);
    headerRow->setSpacing(5);
    globe_ = passThrough(new QLabel(header));
    headerLabel_ = passThrough(new QLabel(header));
    chevron_ = passThrough(new QLabel(header));
    QFont headerFont = headerLabel_->font();
    headerFont.setPointSizeF(headerFont.pointSizeF() * 0.92);
    headerFont.setWeight(QFont::Medium);
    headerLabel_->setFont(headerFont);
    headerRow->addWidget(globe_);
    headerRow->addWidget(headerLabel_);
    headerRow->addWidget(chevron_);
    headerRow->addStretch(1);
    // A push button's own size hint looks at its text and icon, not at a layout inside it, so the
    // row's height has to be set by hand.
    header->setMinimumHeight(headerRow->sizeHint().height());
    connect(header, &QPushButton::clicked, this, [this] { setExpanded(!expanded_); });
    header_ = header;
    column->addWidget(header);

    list_ = new QWidget(this);
    auto* entries = new QVBoxLayout(list_);
    entries->setContentsMargins(2, 0, 0, 0);
    entries->setSpacing(6);
    for (const SearchSource& source : sources_) {
        // When safeSearchUrl gives no url, the host line stays blank but the entry is still added,
        // since retranslate expects one entry for each source.
        const std::optional<QUrl> url = safeSearchUrl(source.url);
        auto* entry = new SearchSourceEntry(source.title, url ? url->host() : QString(), list_);
        const QString address = source.url;
        connect(entry, &QAbstractButton::clicked, this, [this, address] {
            if (onOpenLink_) {
                onOpenLink_(address);
            }
        });
        entries->addWidget(entry);
        entries_.append(entry);
        entryViews_.append(entry);
    }
    // Matches the initial expanded_ of false; setExpanded(false) would return early and leave the
    // list showing.
    list_->setVisible(false);
    column->addWidget(list_);
    column->addStretch(1);

    // Both calls come last because they need the header labels and the filled entryViews_.
    retranslate();
    applyHeaderColour();
}

void SearchSources::setExpanded(bool expanded) {
    if (expanded_ == expanded) {
        return;
    }
    // The flag is set before applyHeaderColour, which reads it to choose the chevron's direction.
    expanded_ = expanded;
    list_->setVisible(expanded_);
    applyHeaderColour();
    updateGeometry();
}

QString SearchSources::headerText() const {
    return headerLabel_->text();
}

// The index must lie within the list. The title returned includes its number, such as "1. " for
// index 0.
QString SearchSources::entryTitle(int index) const {
    return entryViews_.at(index)->title();
}

QString SearchSources::entryHost(int index) const {
    return entryViews_.at(index)->host();
}

void SearchSources::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    } else if (event->type() == QEvent::PaletteChange) {
        // The header's parts hold their colour; the entries read theirs when they paint.
        applyHeaderColour();
    }
}

// Numbers are added here, counting from 1, and always to the plain title in sources_, so repeated
// language changes do not pile them up.
void SearchSources::retranslate() {
    headerLabel_->setText(T(QStringLiteral("i18n.search_sources")) + QStringLiteral(" · ") +
                          QString::number(sources_.size()));
    for (qsizetype i = 0; i < sources_.size(); ++i) {
        entryViews_[i]->setTitle(QString::number(i + 1) + QStringLiteral(". ") + sources_[i].title);
    }
}

// Pixmaps cannot follow the palette by themselves, so both icons are drawn anew at the widget's
// current pixel ratio.
void SearchSources::applyHeaderColour() {
    const QColor colour = IosColors::current().blue;
    const qreal ratio = devicePixelRatioF();
    globe_->setPixmap(globeIcon(colour, ratio));
    chevron_->setPixmap(chevronIcon(colour, ratio, expanded_));
    setLabelColour(headerLabel_, colour);
}
