// The library page's controller: loads every stored file once and groups it by day, opens the
// preview of an image, and carries out the action chosen for a file (locate it in its chat,
// share a copy, show it in the file manager). An action runs to its end when the page closes
// meanwhile; only its message is then skipped.
#pragma once

#include "core/ChatAttachment.h"
#include "core/Generation.h"
#include "core/PageHost.h"
#include "settings/LibraryFiles.h"

#include <QCoroTask>
#include <QObject>
#include <QRect>

#include <memory>
#include <optional>

class AttachmentStore;
class ChatStore;
class FileManager;

struct ResourceLibraryParts {
    ChatStore& store;
    const AttachmentStore& attachments;
    FileManager& fileManager;
    QString temporaryBase; // where the application's temporary subfolder lives
};

class ResourceLibraryScreenState final : public QObject {
    Q_OBJECT
public:
    // The host is shared with the actions under way, which may outlive the page.
    ResourceLibraryScreenState(ResourceLibraryParts parts, std::shared_ptr<PageHost> host,
                               QObject* parent = nullptr);

    // None while loading.
    const std::optional<QList<LibraryDay>>& days() const { return days_; }
    bool failed() const { return failed_; }

    // Reads and groups the files; the page calls it once when it opens.
    QCoro::Task<> load();
    // A click on a row: an image opens its preview, anything else does nothing.
    void open(const StoredChatFile& file);
    // The actions of a file, beside anchor (the row in window coordinates) when it is known.
    QCoro::Task<> actions(StoredChatFile file, std::optional<QRect> anchor);
    // The back button: closes without a result.
    void back();

signals:
    void changed();

private:
    QCoro::Task<std::optional<LibraryMenuChoice>> choose(const QString& title,
                                                         std::optional<QRect> anchor);
    QCoro::Task<> runReported(QCoro::Task<> work, QString fallbackKey, Guard guard);

    ResourceLibraryParts parts_;
    std::shared_ptr<PageHost> host_;
    std::optional<QList<LibraryDay>> days_;
    bool failed_ = false;
    bool loading_ = false;
};
