// The chat controller with its attachment ports faked, real source files in a temporary folder
// and the real attachment store and draft rows to look at afterwards.
//
//   class MyTest : public ChatAttachmentFixture {};
//   TEST_F(MyTest, X) {
//       start();
//       await(state->dropAttachments({item(source(u"a.txt"))}));
//       EXPECT_EQ(storedFiles().size(), 1);
//   }
#pragma once

#include "chat/ChatAttachmentActions.h"
#include "chat/ChatDraft.h"
#include "chat/ChatDraftBinding.h"
#include "core/Platform.h"
#include "support/ChatHomeFixture.h"
#include "support/FakeAppLifecycle.h"
#include "support/FakeBookmarkAccess.h"
#include "support/FakeCameraCapture.h"
#include "support/FakeFileDialogs.h"
#include "support/FakeImagePicker.h"
#include "support/PlatformGuard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>

class ChatAttachmentFixture : public ChatHomeFixture {
public:
    // The platform the controller is made on; set before start().
    explicit ChatAttachmentFixture(PlatformKind kind = PlatformKind::linuxDesktop)
        : platformGuard(kind) {}

    void TearDown() override {
        // The ports are this fixture's: the controller goes before they do.
        if (state) {
            state->release();
            state.reset();
        }
    }

    // A controller over the fakes, after its first load.
    void start() {
        (void)addService();
        await(preferences->load());
        makeAttachingState();
        await(state->load());
        ASSERT_TRUE(fields().draftReady);
    }
    void makeAttachingState() {
        if (state) {
            state->release();
        }
        ChatHomeDeps built = deps();
        built.attachmentPorts = {&dialogs, &images, &camera, &bookmarks, &messenger, &lifecycle};
        state = ChatHomeState::create(std::move(built));
        made.push_back(state);
    }

    // A file outside the attachment folder, as the user picks or drops it.
    QString source(const QString& name, const QByteArray& bytes = "some text") {
        QDir().mkpath(sources.path());
        const QString path = sources.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QString folder(const QString& name) {
        const QString path = sources.filePath(name);
        QDir().mkpath(path);
        return path;
    }
    static DroppedItem item(const QString& path, bool isFolder = false) {
        return DroppedItem{path, isFolder, {}};
    }

    // The files in the attachment folder.
    QStringList storedFiles() const {
        return QDir(files.folder()).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }
    bool stored(const ChatAttachment& attachment) const {
        return QFile::exists(files.folder() + QLatin1Char('/') + attachment.fileName);
    }
    ChatDraft storedDraft(const QString& key = chatDraftKey()) {
        return ChatDraft::decode(storedSetting(key));
    }
    // The composer holds n stored attachments already, saved with its draft.
    void hold(int n) {
        QList<ChatAttachment> held;
        for (int i = 0; i < n; ++i) {
            held.append(files.write(QStringLiteral("held%1.txt").arg(i),
                                    QStringLiteral("text/plain"), "held", "txt"));
        }
        state->update(ChatChange::composer, [&](ChatHomeFields& f) { f.attachments = held; });
        ASSERT_TRUE(await(state->drafts().saveDraft()));
    }
    QStringList notices() const {
        QStringList keys;
        for (const HostText& text : host.snackBars) {
            keys.append(text.text);
        }
        return keys;
    }
    QStringList names() const {
        QStringList list;
        for (const ChatAttachment& attachment : fields().attachments) {
            list.append(attachment.name);
        }
        return list;
    }

    PlatformGuard platformGuard;
    QTemporaryDir sources;
    FakeFileDialogs dialogs;
    FakeImagePicker images;
    FakeCameraCapture camera;
    FakeBookmarkAccess bookmarks;
    FakeAppLifecycle lifecycle;
};
