/*
 * Shows the stored chat files by day and lets the user open one or call up its actions. The
 * state's changed signal leads to render, which picks the spinner, the message or the list and
 * hands the days to the model. While painting, the row delegate asks thumbnail for images; a miss
 * starts a decode, and its end repaints the list so that the delegate asks again and finds the
 * result. A tap opens a file, while a right click or, on phones, a held press leads to
 * showActions. All of these work on row numbers that the model turns back into files.
 */
#include "settings/widgets/ResourceLibraryScreen.h"

#include "chat/AttachmentImages.h"
#include "core/AttachmentStore.h"
#include "core/FailureLog.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "core/Platform.h"
#include "settings/LibraryListModel.h"
#include "settings/widgets/LibraryFileRow.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosKit.h"
#include "ui/KitText.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QStyleHints>
#include <QVBoxLayout>

namespace {

constexpr int thumbnailDecodeWidth = 128;
// The cache limit in kilobytes, the unit in which thumbnail counts costs. A 128 by 128 image at 4
// bytes per pixel takes 65536 bytes and costs 64, so 256 of them fit.
constexpr int thumbnailCacheKb = 16 * 1024;
constexpr IosStyle::TextStyle libraryMessageStyle{15};

constexpr int messageMargin = 40;

// child in the middle of the body; a wrapped text takes the width between the margins, so that
// its height follows its lines.
QWidget* centred(QWidget* child, Qt::Alignment alignment = Qt::AlignHCenter) {
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(messageMargin, 0, messageMargin, 0);
    column->addStretch();
    column->addWidget(child, 0, alignment);
    column->addStretch();
    return holder;
}

} // namespace

// The attachment store and the timer source are kept by reference and must outlive the page.
ResourceLibraryScreen::ResourceLibraryScreen(ResourceLibraryScreenParts parts, QWidget* parent)
    : QWidget(parent)
    , attachments_(parts.library.attachments)
    , thumbnails_(thumbnailCacheKb)
    , timers_(parts.timers) {
    setObjectName(QStringLiteral("resource-library"));
    state_ = std::make_unique<ResourceLibraryScreenState>(
        parts.library, std::shared_ptr<PageHost>(parts.host(this)));
    connect(state_.get(), &ResourceLibraryScreenState::changed, this,
            &ResourceLibraryScreen::render);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    IosAppBarOptions bar;
    bar.title = QStringLiteral("i18n.resource_library");
    bar.leading = iosBackButton([this] { state_->back(); });
    column->addWidget(iosAppBar(std::move(bar)));

    // The order of adding sets the indices: spinner 0, message 1, list 2. render uses index 1 for
    // the message because message_ sits inside a holder and is not itself a page of the stack.
    body_ = new QStackedLayout;
    column->addLayout(body_, 1);
    spinner_ = centred(new IosActivityIndicator(20));
    body_->addWidget(spinner_);
    message_ = new WrappedText(QString(), libraryMessageStyle, &IosPalette::secondary);
    message_->setAlignment(Qt::AlignCenter);
    body_->addWidget(centred(message_, {}));

    model_ = new LibraryListModel(this);
    list_ = new QListView;
    list_->setObjectName(QStringLiteral("resource-library-list"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setUniformItemSizes(false);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setMouseTracking(true);
    list_->setModel(model_);
    list_->setItemDelegate(new LibraryFileRow(
        *model_, [this](const StoredChatFile& file) { return thumbnail(file); }, list_));
    connect(list_, &QListView::clicked, this,
            [this](const QModelIndex& index) { rowClicked(index.row()); });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = list_->indexAt(at);
        if (index.isValid()) {
            showActions(index.row());
        }
    });
    // The filter goes on the viewport, since that is the widget of a scroll area that receives the
    // mouse events.
    list_->viewport()->installEventFilter(this);
    body_->addWidget(list_);
    // With nothing loaded yet this puts up the spinner; the load itself waits for the first
    // showEvent.
    render();
}

ResourceLibraryScreen::~ResourceLibraryScreen() = default;

// Phones have no right click: a press held in place opens a row's actions.
bool ResourceLibraryScreen::eventFilter(QObject* watched, QEvent* event) {
    // The events are only watched here and still reach the list, so scrolling and clicks work as
    // usual.
    if (watched != list_->viewport() || platform::isDesktopApp()) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        pressedAt_ = static_cast<QMouseEvent*>(event)->position().toPoint();
        const QModelIndex index = list_->indexAt(pressedAt_);
        longPress_.reset();
        // Cleared with each press, so that a long press whose release brought no click cannot
        // swallow the next tap.
        longPressed_ = false;
        if (index.isValid()) {
            const int row = index.row();
            longPress_ = timers_.start(longPressMs, [this, row] {
                longPress_.reset();
                longPressed_ = true;
                showActions(row);
            });
        }
        break;
    }
    // A release before longPressMs drops the timer and leaves the press to count as an ordinary
    // click.
    case QEvent::MouseButtonRelease:
        longPress_.reset();
        break;
    case QEvent::MouseMove:
        // A finger that moves scrolls instead.
        if ((static_cast<QMouseEvent*>(event)->position().toPoint() - pressedAt_)
                .manhattanLength() > QGuiApplication::styleHints()->startDragDistance()) {
            // The distance is the sum of both axes: with a drag distance of 10, moving 6 across
            // and 5 down gives 11 and cancels the long press, while 5 and 5 does not.
            longPress_.reset();
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void ResourceLibraryScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!opened_) {
        opened_ = true;
        ResourceLibraryScreenState* state = state_.get();
        launch(logSettings, "library load", [state] { return state->load(); });
    }
}

void ResourceLibraryScreen::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        model_->retranslate();
    }
    QWidget::changeEvent(event);
}

// No days means still loading or failed, while an empty list of days means a finished load that
// found no files.
void ResourceLibraryScreen::render() {
    const auto& days = state_->days();
    if (!days) {
        if (state_->failed()) {
            message_->setKey(QStringLiteral("i18n.attachment_unavailable"));
            body_->setCurrentIndex(1);
        } else {
            body_->setCurrentWidget(spinner_);
        }
        return;
    }
    if (days->isEmpty()) {
        message_->setKey(QStringLiteral("i18n.library_empty"));
        body_->setCurrentIndex(1);
        return;
    }
    model_->setDays(*days, QDateTime::currentDateTime());
    body_->setCurrentWidget(list_);
}

void ResourceLibraryScreen::rowClicked(int row) {
    // Reads and clears the flag in one step, so exactly one click is ignored after a long press.
    if (std::exchange(longPressed_, false)) {
        return;
    }
    if (const StoredChatFile* file = model_->fileAt(row)) {
        state_->open(*file);
    }
}

void ResourceLibraryScreen::showActions(int row) {
    const StoredChatFile* file = model_->fileAt(row);
    if (file == nullptr) {
        return;
    }
    // The row's rectangle in window coordinates, left empty when the row has no valid place or the
    // list is hidden.
    std::optional<QRect> anchor;
    const QRect shown = list_->visualRect(model_->index(row));
    if (shown.isValid() && list_->viewport()->isVisible()) {
        anchor = QRect(list_->viewport()->mapTo(window(), shown.topLeft()), shown.size());
    }
    ResourceLibraryScreenState* state = state_.get();
    // A copy, because the task can run on after the model's pointer has stopped being valid.
    const StoredChatFile chosen = *file;
    launch(logSettings, "library actions",
           [state, chosen, anchor] { return state->actions(chosen, anchor); });
}

// Walks down from the row at the top left corner and stops at the first row that begins below the
// viewport, so the cost depends on the visible rows and not on the size of the library.
bool ResourceLibraryScreen::shownInList(const QString& fileName) const {
    const QRect area = list_->viewport()->rect();
    const QModelIndex first = list_->indexAt(area.topLeft());
    if (!first.isValid() || !list_->isVisible()) {
        return false;
    }
    for (int row = first.row(); row < model_->rowCount(); ++row) {
        const QRect shown = list_->visualRect(model_->index(row));
        if (shown.top() > area.bottom()) {
            break;
        }
        const StoredChatFile* file = model_->fileAt(row);
        if (file != nullptr && file->attachment.fileName == fileName) {
            return true;
        }
    }
    return false;
}

// Returns the cached image, a null image when there is none to show, or nullopt while a decode is
// under way. It is called during painting and so must not wait for the decode.
std::optional<QImage> ResourceLibraryScreen::thumbnail(const StoredChatFile& file) {
    const QString& name = file.attachment.fileName;
    if (const QImage* known = thumbnails_.object(name)) {
        return *known;
    }
    // Repaints ask again for the same file; the set keeps them from starting a second decode under
    // that name.
    if (decoding_.contains(name)) {
        return std::nullopt;
    }
    QString path;
    try {
        path = attachments_.file(file.attachment);
    } catch (const AttachmentException&) {
        // No path is formed from a name that is not the store's: the placeholder stays.
        thumbnails_.insert(name, new QImage, 1);
        return QImage();
    }
    decoding_.insert(name);
    ++decodes_;
    const Guard guard(this);
    // Copied out now, as the file reference need not last until the decode ends.
    const QString mimeType = file.attachment.mimeType;
    launch(logSettings, "library thumbnail",
           [this, guard, name, path, mimeType]() -> QCoro::Task<> {
               QImage image;
               try {
                   auto loading = attachmentImages::load(path, mimeType, thumbnailDecodeWidth);
                   image = co_await std::move(loading);
               } catch (...) {
                   logSwallowed(logSettings(), "library thumbnail", std::current_exception());
               }
               // The page may have been destroyed during the wait, so no member may be touched
               // before this check.
               if (!guard) {
                   co_return;
               }
               // Removed before the visibility check; otherwise a row that had scrolled away could
               // never start another decode.
               decoding_.remove(name);
               // A row that scrolled away asks again when it comes back.
               if (!shownInList(name)) {
                   co_return;
               }
               // A failed decode leaves a null image of 0 bytes, which is stored at cost 1, so
               // repaints find it instead of trying again while it stays cached.
               const qsizetype cost = qMax<qsizetype>(1, image.sizeInBytes() / 1024);
               thumbnails_.insert(name, new QImage(std::move(image)), cost);
               list_->viewport()->update();
           });
    return std::nullopt;
}

AppPageRoute<StoredChatFile> resourceLibraryRoute(ResourceLibraryScreenParts parts) {
    return appPageRoute<StoredChatFile>(
        [parts = std::move(parts)]() -> QWidget* { return new ResourceLibraryScreen(parts); });
}
