/*
 * Loads the stored files into day groups and carries out what the user picks for one of them. An
 * action goes from choose, which asks through a desktop menu or an action list, to actions, which
 * closes the page with the file or starts a reveal or a share, and then to runReported, which
 * waits for that work and reports a failure. The coroutines that ask or work hold their own shared
 * pointer to the host, so it stays alive when the page goes first.
 */
#include "settings/ResourceLibraryScreenState.h"

#include "core/AttachmentStore.h"
#include "core/ChatStore.h"
#include "core/FailureLog.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageRequests.h"
#include "core/Platform.h"
#include "settings/StoredFileActions.h"

ResourceLibraryScreenState::ResourceLibraryScreenState(ResourceLibraryParts parts,
                                                       std::shared_ptr<PageHost> host,
                                                       QObject* parent)
    : QObject(parent)
    , parts_(std::move(parts))
    , host_(std::move(host)) {}

QCoro::Task<> ResourceLibraryScreenState::load() {
    // Passes only once: loading_ stops a second call during the wait, and afterwards either days_
    // or failed_ is set. A failed load is therefore not tried again by this object.
    if (loading_ || days_ || failed_) {
        co_return;
    }
    loading_ = true;
    const Guard guard(this);
    std::optional<QList<LibraryDay>> days;
    try {
        auto reading = parts_.store.libraryFiles();
        const QList<StoredChatFile> files = co_await std::move(reading);
        days = groupLibraryFiles(files);
    } catch (...) {
        logSwallowed(logSettings(), "library load", std::current_exception());
    }
    if (!guard) {
        co_return;
    }
    loading_ = false;
    // Only an exception leaves days without a value. A library with no files still gives a grouped
    // list, so it counts as loaded and not as failed.
    failed_ = !days;
    days_ = std::move(days);
    emit changed();
}

void ResourceLibraryScreenState::open(const StoredChatFile& file) {
    if (!file.attachment.mimeType.startsWith(QLatin1String("image/"))) {
        return;
    }
    // The launched work captures the host and a copy of the attachment, not this, so the preview
    // does not depend on the controller.
    const std::shared_ptr<PageHost> host = host_;
    AttachmentPreviewRequest request{file.attachment};
    launch(logSettings, "attachment preview", [host, request]() -> QCoro::Task<> {
        auto opening = host->open(request);
        co_await std::move(opening);
    });
}

void ResourceLibraryScreenState::back() {
    host_->closePage(std::any());
}

QCoro::Task<std::optional<LibraryMenuChoice>>
ResourceLibraryScreenState::choose(const QString& title, std::optional<QRect> anchor) {
    const std::shared_ptr<PageHost> host = host_;
    if (platform::isDesktopApp()) {
        auto showing = host->showLibraryMenu(anchor, title);
        co_return co_await std::move(showing);
    }
    HostActionList list{HostText::plain(title),
                        {HostAction{HostText::key(QStringLiteral("i18n.library_locate"))},
                         HostAction{HostText::key(QStringLiteral("i18n.share"))}},
                        HostText::key(QStringLiteral("i18n.cancel"))};
    auto showing = host->showActionList(std::move(list));
    const std::optional<int> index = co_await std::move(showing);
    // A dismissed list and an index outside the two rows both mean no choice. Row 0 is locate and
    // row 1 is share; path has no row here, so it can come only from the desktop menu.
    if (!index || *index < 0 || *index > 1) {
        co_return std::nullopt;
    }
    co_return *index == 0 ? LibraryMenuChoice::locate : LibraryMenuChoice::share;
}

QCoro::Task<> ResourceLibraryScreenState::actions(StoredChatFile file,
                                                  std::optional<QRect> anchor) {
    const Guard guard(this);
    auto choosing = choose(file.attachment.name, anchor);
    const std::optional<LibraryMenuChoice> choice = co_await std::move(choosing);
    if (!guard || !choice) {
        co_return;
    }
    switch (*choice) {
    case LibraryMenuChoice::locate:
        // The file is the page's result. The settings hub, when it opened this page, closes in
        // turn and passes the file on.
        host_->closePage(std::any(file));
        co_return;
    case LibraryMenuChoice::path: {
        // A failure inside this task is kept in it and thrown when runReported waits for it, so
        // the handlers there catch it.
        auto revealing = revealStoredChatFile(file, parts_.attachments, parts_.fileManager);
        auto reporting =
            runReported(std::move(revealing), QStringLiteral("i18n.library_path_failed"), guard);
        co_await std::move(reporting);
        co_return;
    }
    case LibraryMenuChoice::share: {
        // Sharing is given the host itself, not the shared pointer; the copy taken in runReported
        // keeps that host alive until the work ends.
        StoredFileSharing sharing{parts_.attachments, *host_, parts_.temporaryBase};
        auto sharingTask = shareStoredChatFile(file, anchor, sharing);
        auto reporting =
            runReported(std::move(sharingTask), QStringLiteral("i18n.library_share_failed"), guard);
        co_await std::move(reporting);
        co_return;
    }
    }
}

// Runs work to its end; a failure becomes the snack bar while the page is still there. Static
// in effect: after the wait it touches this only once guard holds.
QCoro::Task<> ResourceLibraryScreenState::runReported(QCoro::Task<> work, QString fallbackKey,
                                                      Guard guard) {
    const std::shared_ptr<PageHost> host = host_;
    std::optional<QString> failure;
    try {
        co_await std::move(work);
    } catch (const AttachmentException& error) {
        // The exception names its own message key, which is shown in place of the general fallback
        // and is not logged.
        failure = error.key();
    } catch (...) {
        logSwallowed(logSettings(), "library action", std::current_exception());
        failure = fallbackKey;
    }
    if (failure && guard) {
        host->showSnackBar(HostText::key(*failure));
    }
}
