/*
 * Checks what becomes of files dragged onto the chat, using drag events built by hand and sent
 * straight to the drop target. On entry the target asks the controller whether it may take a drop;
 * on a drop it hands the items to a coroutine that runs the controller's import. The outcome is
 * read from the controller's fields, the stored draft, the stored files and the notices. Because
 * the import runs in a coroutine, a test waits for its traces before it checks them.
 */
#include "chat/widgets/DesktopAttachmentDrop.h"

#include "core/Launch.h"
#include "core/Logging.h"
#include "support/ChatAttachmentFixture.h"
#include "support/SpinUntil.h"
#include "support/Utf8.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>

#include <memory>

namespace {

using testsupport::u;

// The drop target on a plain page, wired to the chat controller as the chat page wires it: its
// enable rule is the controller's, asked at each drag, and a drop goes to dropAttachments.
class ChatAttachmentDropTest : public ChatAttachmentFixture {
public:
    void SetUp() override {
        // start() comes first, since the callbacks and the connection below use the controller.
        start();
        page = std::make_unique<QWidget>();
        area = new DesktopAttachmentDrop(
            [this] { return state->canDropAttachments(); },
            [this](QList<DroppedItem> items) {
                // The closure holds its own shared pointer, so the controller does not go away
                // under an import just because the fixture lets go of it.
                std::shared_ptr<ChatHomeState> shown = state;
                launch(logChat, "drop", [shown, items]() -> QCoro::Task<> {
                    auto dropping = shown->dropAttachments(items);
                    co_await std::move(dropping);
                });
            },
            new QLabel(u("chat")), page.get());
        // A change in the controller makes the target look at its enable rule again. With area as
        // the context object, the connection ends when the target is destroyed.
        QObject::connect(state.get(), &ChatHomeState::changed, area, [this] { area->refresh(); });
        area->resize(500, 400);
        page->resize(500, 400);
        page->show();
    }
    void TearDown() override {
        // The page and the target in it go before the base fixture is torn down, while the
        // controller their callbacks reach through this fixture is still there.
        page.reset();
        ChatAttachmentFixture::TearDown();
    }

    // The drag events keep only a bare pointer to this data, so the caller holds the result until
    // both enter and drop are done.
    static std::unique_ptr<QMimeData> urls(const QStringList& paths) {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> list;
        for (const QString& path : paths) {
            list.append(QUrl::fromLocalFile(path));
        }
        data->setUrls(list);
        return data;
    }
    // The point lies inside the 500 by 400 target, and sendEvent delivers at once, so the accepted
    // flag is final when it is read.
    bool enter(const QMimeData* data) {
        QDragEnterEvent event(QPoint(50, 50), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area, &event);
        return event.isAccepted();
    }
    void drop(const QMimeData* data) {
        QDropEvent event(QPointF(50, 50), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area, &event);
    }
    // The drop's import has ended.
    bool settled() {
        return spinUntil([&] { return !fields().attaching; });
    }

    std::unique_ptr<QWidget> page;
    DesktopAttachmentDrop* area = nullptr;
};

} // namespace

TEST_F(ChatAttachmentDropTest, DroppedFilesReachTheComposerAndItsDraft) {
    const auto data = urls({source(u("a b.txt")), source(u("notes.txt"))});
    ASSERT_TRUE(enter(data.get()));
    EXPECT_TRUE(area->hovering());
    drop(data.get());
    EXPECT_FALSE(area->hovering());
    ASSERT_TRUE(spinUntil([&] { return fields().attachments.size() == 2 && !fields().attaching; }));
    EXPECT_EQ(names(), (QStringList{u("a b.txt"), u("notes.txt")}));
    EXPECT_EQ(storedDraft().attachments, fields().attachments);
    EXPECT_EQ(storedFiles().size(), 2);
    EXPECT_TRUE(host.snackBars.empty());
    EXPECT_TRUE(state->canDropAttachments());
}

// One folder refuses the whole drop: a.txt, a good file on its own, is not stored either. The drag
// is still accepted on entry, and the refusal comes as a notice after the drop.
TEST_F(ChatAttachmentDropTest, AFolderAmongTheFilesImportsNothing) {
    const auto data = urls({source(u("a.txt")), folder(u("photos"))});
    ASSERT_TRUE(enter(data.get()));
    drop(data.get());
    ASSERT_TRUE(spinUntil([&] { return !host.snackBars.empty(); }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(notices(), QStringList{u("i18n.attachment_drop_files_only")});
    EXPECT_TRUE(storedFiles().isEmpty());
    EXPECT_TRUE(fields().attachments.isEmpty());
}

TEST_F(ChatAttachmentDropTest, WhileASendRunsOrUnderADialogTheTargetTakesNoDrop) {
    const auto data = urls({source(u("a.txt"))});
    const struct {
        const char* name;
        std::function<void(ChatAttachmentDropTest&)> raise;
    } cases[] = {
        {"a send",
         [](ChatAttachmentDropTest& t) {
             t.state->update(ChatChange::turn, [](ChatHomeFields& f) { f.sending = true; });
         }},
        {"a dialog",
         [](ChatAttachmentDropTest& t) {
             t.host.pageAboveMainNow = true;
             // The host's flag is not one of the controller's fields, so an update that changes
             // nothing is used to announce it.
             t.state->update(ChatChange::busy, [](ChatHomeFields&) {});
         }},
    };
    for (const auto& c : cases) {
        c.raise(*this);
        EXPECT_FALSE(enter(data.get())) << c.name;
        EXPECT_FALSE(area->hovering()) << c.name;
        // The drop is sent although the entry was refused, to show that the target itself ignores
        // it. Running the pending events gives a wrongly started import the chance to show up.
        drop(data.get());
        QApplication::processEvents();
        EXPECT_TRUE(fields().attachments.isEmpty()) << c.name;
        EXPECT_TRUE(storedFiles().isEmpty()) << c.name;
        // Both conditions are undone whichever was raised. The flag is cleared before the update,
        // so that the target, on hearing of the change, already finds the host free.
        host.pageAboveMainNow = false;
        state->update(ChatChange::turn, [](ChatHomeFields& f) { f.sending = false; });
        EXPECT_TRUE(enter(data.get())) << c.name << ": active again";
    }
}

TEST_F(ChatAttachmentDropTest, ADropWhileAPageLiesInTheDetailAreaIsRefusedByTheController) {
    host.pageAboveChatNow = true;
    state->update(ChatChange::busy, [](ChatHomeFields&) {});
    const auto data = urls({source(u("a.txt"))});
    // Unlike under a dialog, the drag is accepted here, and it is the controller that drops the
    // items, without a file, an attachment or a notice.
    ASSERT_TRUE(enter(data.get())) << "the target stays on";
    drop(data.get());
    QApplication::processEvents();
    EXPECT_TRUE(settled());
    EXPECT_TRUE(fields().attachments.isEmpty());
    EXPECT_TRUE(storedFiles().isEmpty());
    EXPECT_TRUE(host.snackBars.empty());
}
