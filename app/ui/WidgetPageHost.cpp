/*
 * Turns a controller's awaitable calls into pages, overlays and platform services. Where a widget
 * answers through a callback, the method makes a shared promise, takes its future, gives the
 * callback the promise and waits. Alerts and action lists pass through showModal(), which reads an
 * index out of the untyped answer of presentModal(); openPage() uses presentModal() too, or pushes
 * onto the page stack. page_ becomes null once the page is destroyed, so the methods that need its
 * window check it first.
 */
#include "ui/WidgetPageHost.h"

#include "core/Errors.h"
#include "core/Platform.h"
#include "core/Promise.h"
#include "platform/Clipboard.h"
#include "platform/LinkOpener.h"
#include "platform/widgets/FileDialogs.h"
#include "settings/widgets/DesktopLibraryMenu.h"
#include "ui/DesktopPopupMenu.h"
#include "ui/HostTextShown.h"
#include "ui/IosActionList.h"
#include "ui/IosAlert.h"
#include "ui/IosSnackBar.h"
#include "ui/KitIcons.h"

#include <memory>

namespace {

// A promise that a copyable callback can settle.
using SharedPromise = std::shared_ptr<Promise<std::any>>;

// The pointer form of any_cast gives null instead of throwing, so an empty answer, or one of
// another type, becomes nullopt.
std::optional<int> indexFrom(const std::any& answer) {
    if (const int* index = std::any_cast<int>(&answer)) {
        return *index;
    }
    return std::nullopt;
}

} // namespace

bool PageTable::push(PageStack& stack, const std::any& request,
                     std::function<void(std::any)> onResult) const {
    // The lookup goes by the exact type held in the any: a request derived from a registered type
    // does not match, and an empty any finds nothing.
    const auto entry = entries_.find(std::type_index(request.type()));
    if (entry == entries_.end()) {
        return false;
    }
    entry->second(stack, request, std::move(onResult));
    return true;
}

QWidget* PageTable::buildModal(const std::any& request) const {
    const auto entry = modals_.find(std::type_index(request.type()));
    return entry != modals_.end() ? entry->second(request) : nullptr;
}

WidgetPageHost::WidgetPageHost(QWidget* page, const PageTable& pages, LinkOpener& links,
                               Clipboard& clipboard, TimerSource& timers, FileShare& share)
    : page_(page)
    , pages_(pages)
    , links_(links)
    , clipboard_(clipboard)
    , timers_(timers)
    , share_(share) {}

QCoro::Task<std::any> WidgetPageHost::openPage(std::any request) {
    // The modal table is asked first, so a request type registered in both tables opens as a
    // popup. Once the page is gone this branch is skipped and the call ends in the StateError
    // below.
    if (page_ != nullptr && pages_.containsModal(request)) {
        auto showing = presentModal(pages_.buildModal(request), ModalOverlay::Placement::centred);
        co_return co_await std::move(showing);
    }
    PageStack* stack = page_ != nullptr ? PageStack::of(page_) : nullptr;
    if (stack == nullptr || !pages_.contains(request)) {
        // Thrown rather than answered with an empty any, because empty already means that the page
        // closed without a result.
        throw StateError(QStringLiteral("no page for this request here"));
    }
    // No receiver: the answer always settles the wait, and the awaiting controller's own guard
    // decides whether anything happens after it.
    const auto promise = std::make_shared<Promise<std::any>>();
    auto future = promise->future();
    // The returned bool can be ignored, as contains() has just found the entry in the same table.
    // A page that closes with 7 settles the promise with an any holding 7.
    pages_.push(*stack, request, [promise](std::any result) { promise->set(std::move(result)); });
    co_return co_await future;
}

void WidgetPageHost::closePage(std::any result) {
    if (page_ != nullptr) {
        appRoutes::closeWith(page_, std::move(result));
    }
}

QCoro::Task<std::any> WidgetPageHost::presentModal(QWidget* content,
                                                   ModalOverlay::Placement placement) {
    // This function is responsible for content until an overlay receives it. Without a window
    // there is no overlay, so content is deleted here and the caller gets the empty answer, which
    // showModal() turns into nullopt.
    if (page_ == nullptr) {
        delete content;
        co_return std::any();
    }
    const auto promise = std::make_shared<Promise<std::any>>();
    auto future = promise->future();
    // No pointer to the overlay is kept; the callback is its only way back to this coroutine. Only
    // locals are used after the wait, so resuming does not touch the host's members.
    new ModalOverlay(
        page_->window(), content, [promise](std::any result) { promise->set(std::move(result)); },
        placement);
    co_return co_await future;
}

QCoro::Task<std::optional<int>> WidgetPageHost::showModal(QWidget* content,
                                                          ModalOverlay::Placement placement) {
    auto showing = presentModal(content, placement);
    const std::any answer = co_await std::move(showing);
    co_return indexFrom(answer);
}

QCoro::Task<std::optional<int>> WidgetPageHost::showAlert(HostAlert alert) {
    // The alert is built before the page is checked; presentModal() deletes it if the page has
    // gone.
    auto showing = showModal(new IosAlert(alert), ModalOverlay::Placement::centred);
    co_return co_await std::move(showing);
}

QCoro::Task<std::optional<int>> WidgetPageHost::showActionList(HostActionList list) {
    auto showing = showModal(new IosActionList(list), ModalOverlay::Placement::platform);
    co_return co_await std::move(showing);
}

void WidgetPageHost::showSnackBar(HostText text) {
    if (page_ != nullptr) {
        IosSnackBar::show(page_->window(), text, timers_);
    }
}

bool WidgetPageHost::openLink(const QString& url) {
    const std::optional<QUrl> parsed = parseLink(url);
    // False both for a text that does not parse, which never reaches the opener, and for a link
    // that the opener turns down.
    return parsed && links_.open(*parsed);
}

QCoro::Task<> WidgetPageHost::copyText(QString text) {
    auto copying = clipboard_.setText(std::move(text));
    co_await std::move(copying);
}

QCoro::Task<std::optional<QString>> WidgetPageHost::saveFile(QString suggestedName) {
    // A local of the coroutine, so it lives until the awaited dialog has answered.
    WidgetFileDialogs dialogs(page_);
    auto saving = dialogs.saveFile(std::move(suggestedName));
    co_return co_await std::move(saving);
}

bool WidgetPageHost::canShareFiles() const {
    return share_.available();
}

QCoro::Task<> WidgetPageHost::shareFile(QString path, QString mimeType,
                                        std::optional<QRect> anchor) {
    auto sharing = share_.share(std::move(path), std::move(mimeType), anchor);
    co_await std::move(sharing);
}

QCoro::Task<std::optional<int>> WidgetPageHost::showChoice(QRect anchor,
                                                           std::vector<HostChoiceEntry> entries) {
    if (!platform::isDesktopApp()) {
        HostActionList list{HostText::plain({}), {}, HostText::key(QStringLiteral("i18n.cancel"))};
        // The order is kept, so a position in the list is the same position in entries. The anchor
        // and the glyphs have no place in an action list and are dropped.
        for (HostChoiceEntry& entry : entries) {
            list.entries.push_back({std::move(entry.label), entry.destructive});
        }
        auto showing = showActionList(std::move(list));
        co_return co_await std::move(showing);
    }
    if (page_ == nullptr) {
        co_return std::nullopt;
    }
    QList<PopupMenuItem> items;
    for (const HostChoiceEntry& entry : entries) {
        // The label is translated now, so an open popup keeps the language it was opened in. Only
        // the document glyph has an icon here; entries with any other value get an empty one.
        items.push_back({T(keyOrText(entry.label)),
                         entry.glyph == HostGlyph::document
                             ? KitIcons::icon(KitIcons::Glyph::document)
                             : QIcon(),
                         entry.destructive});
    }
    const auto promise = std::make_shared<Promise<std::optional<int>>>();
    auto future = promise->future();
    new DesktopPopupMenuOverlay(page_->window(), anchor, std::move(items),
                                [promise](std::optional<int> index) { promise->set(index); });
    co_return co_await future;
}

QCoro::Task<std::optional<LibraryMenuChoice>>
WidgetPageHost::showLibraryMenu(std::optional<QRect> anchor, QString title) {
    // Answers nullopt at once when the page is gone, as showChoice() does on the desktop.
    if (page_ == nullptr) {
        co_return std::nullopt;
    }
    const auto promise = std::make_shared<Promise<std::optional<LibraryMenuChoice>>>();
    auto future = promise->future();
    new DesktopLibraryMenuOverlay(
        page_->window(), anchor, std::move(title),
        [promise](std::optional<LibraryMenuChoice> choice) { promise->set(choice); });
    co_return co_await future;
}
