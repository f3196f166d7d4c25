// The library page: its app bar, then the spinner, a line of text, or the list of stored files
// by day. Its controller does the work; the view decodes the visible images' thumbnails.
#pragma once

#include "core/ChatAttachment.h"
#include "core/Clock.h"
#include "settings/ResourceLibraryScreenState.h"
#include "ui/AppRoutes.h"

#include <QCache>
#include <QImage>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>

class LibraryListModel;
class PageHost;
class QListView;
class QStackedLayout;
class WrappedText;

struct ResourceLibraryScreenParts {
    ResourceLibraryParts library;
    // Makes the page's host once the page exists.
    std::function<std::unique_ptr<PageHost>(QWidget* page)> host;
    // Times a phone's long press.
    TimerSource& timers = systemTimers();
};

class ResourceLibraryScreen final : public QWidget {
    Q_OBJECT
public:
    explicit ResourceLibraryScreen(ResourceLibraryScreenParts parts, QWidget* parent = nullptr);
    ~ResourceLibraryScreen() override;

    ResourceLibraryScreenState& state() const { return *state_; }
    QListView* list() const { return list_; }
    WrappedText* message() const { return message_; }
    const LibraryListModel& model() const { return *model_; }
    // The actions of the list's row, as a right click starts them.
    void showActions(int row);
    // The decodes started so far, for tests.
    int thumbnailDecodes() const { return decodes_; }

    static constexpr int longPressMs = 500;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void render();
    std::optional<QImage> thumbnail(const StoredChatFile& file);
    bool shownInList(const QString& fileName) const;
    void rowClicked(int row);

    std::unique_ptr<ResourceLibraryScreenState> state_;
    const AttachmentStore& attachments_;
    LibraryListModel* model_;
    QStackedLayout* body_;
    QWidget* spinner_;
    WrappedText* message_;
    QListView* list_;
    QCache<QString, QImage> thumbnails_;
    QSet<QString> decoding_;
    TimerSource& timers_;
    std::unique_ptr<TimerHandle> longPress_;
    QPoint pressedAt_;
    bool longPressed_ = false; // the release that ends a long press is no click
    int decodes_ = 0;
    bool opened_ = false;
};

AppPageRoute<StoredChatFile> resourceLibraryRoute(ResourceLibraryScreenParts parts);
