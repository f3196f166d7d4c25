/*
 * Tests the path of a share from the native side into the attachment store: peek fetches the
 * pending share over the method channel, import copies its files into the store, and acknowledge
 * reports its id back. The fixture plays the native side with a handler that returns a preset
 * reply and logs each call. Import is tested on shares built by hand, with real files in a
 * temporary folder, so that limits, order and clean-up after a failure can be read from what lies
 * on disk.
 */
#include "chat/IncomingShare.h"

#include "core/AttachmentStore.h"
#include "core/MethodChannel.h"
#include "core/Platform.h"

#include "support/Async.h"
#include "support/CodecBytes.h"
#include "support/EnglishTexts.h"
#include "support/FakeMessenger.h"
#include "support/PlatformGuard.h"
#include "support/SequenceUuids.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

namespace codec = embed::codec;

class IncomingShareTest : public ::testing::Test {
protected:
    // The native side: answers "peek" with reply, everything else with none, and records calls.
    void SetUp() override {
        // The handler reads reply when a call arrives, not when it is installed, so a test sets
        // reply first and then calls peek.
        messenger.hostHandlers[IncomingShare::channelName] = [this](const QByteArray& message,
                                                                    BinaryMessenger::Reply answer) {
            const auto call = codec::decodeCall(testsupport::asCodecBytes(message));
            ASSERT_TRUE(call.has_value());
            // Logs method and arguments as one string, such as peek {"language":"en"}, so a test
            // can compare name, arguments and number of calls at once.
            calls.push_back(call->method + " " + call->arguments.dump());
            answer(testsupport::asMessage(
                codec::encodeSuccess(call->method == "peek" ? reply : Json(nullptr))));
        };
    }
    // Writes a real file under src, apart from the store's folder, so that storedFiles counts
    // imported copies and not the sources.
    QString source(const QString& name, const QByteArray& bytes = "hello") {
        const QString path = temp.filePath(QStringLiteral("src/") + name);
        QDir().mkpath(temp.filePath(QStringLiteral("src")));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Builds files f0.txt, f1.txt and so on. The entry at missingAt keeps its name but points to a
    // file that was never created; the default -1 matches no index, so every file exists.
    IncomingShare shareOf(int count, int missingAt = -1) {
        IncomingShare share;
        share.id = QStringLiteral("s1");
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("f%1.txt").arg(i);
            share.files.append(
                {name, i == missingAt ? temp.filePath(QStringLiteral("gone.txt")) : source(name)});
        }
        return share;
    }
    QStringList storedFiles() const {
        return QDir(folder()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }
    QString folder() const { return temp.filePath(QStringLiteral("chat_attachments")); }
    // Gives the key of an attachment failure, or a fixed text if the import succeeds. Exceptions
    // of other types are not caught and fail the test.
    QString importFailure(const IncomingShare& share) {
        try {
            await(share.import(store));
        } catch (const AttachmentException& error) {
            return error.key();
        }
        return QStringLiteral("no failure");
    }

    EnglishTexts texts;
    // Declaration order matters from here on: store is built from folder(), which reads temp, and
    // from uuids, and channel is built from messenger. Members are initialised in this order and
    // destroyed in reverse.
    QTemporaryDir temp;
    SequenceUuids uuids;
    AttachmentStore store{folder(), uuids};
    FakeMessenger messenger;
    MethodChannel channel{messenger, IncomingShare::channelName};
    std::vector<std::string> calls;
    Json reply;
    PlatformGuard phone{PlatformKind::android};
};

TEST_F(IncomingShareTest, PeekSendsTheLanguageAndNamesSharedText) {
    // A file marked sharedText gets the translated label in place of its own name, so whatever.txt
    // becomes "Shared text". A false or absent flag leaves the name alone.
    reply = Json::parse(R"({"id": "s1", "error": null, "files": [
        {"path": "/a.jpg", "name": "a.jpg"},
        {"path": "/t.txt", "name": "whatever.txt", "sharedText": true},
        {"path": "/b.pdf", "name": "b.pdf", "sharedText": false}]})");
    const std::optional<IncomingShare> share = await(IncomingShare::peek(channel));
    ASSERT_TRUE(share.has_value());
    EXPECT_EQ(calls, std::vector<std::string>({R"(peek {"language":"en"})"}));
    EXPECT_EQ(share->id, "s1");
    EXPECT_EQ(share->error, std::nullopt);
    EXPECT_EQ(
        share->files,
        QList<SharedFile>({{"a.jpg", "/a.jpg"}, {"Shared text", "/t.txt"}, {"b.pdf", "/b.pdf"}}));
}

TEST_F(IncomingShareTest, NoPendingShareIsNone) {
    reply = nullptr;
    EXPECT_EQ(await(IncomingShare::peek(channel)), std::nullopt);
}

TEST_F(IncomingShareTest, MalformedRepliesFailLikeTheChannel) {
    // Each reply breaks one rule: the share must be an object with a text id and a list of files,
    // each file an object with path and name, sharedText a boolean and error a text. The row with
    // sharedText set and no name shows that the name is required even where the label replaces it.
    const char* replies[] = {
        R"("share")",
        R"([1, 2])",
        R"({"id": 7, "files": []})",
        R"({"files": []})",
        R"({"id": "s", "files": {"path": "/a"}})",
        R"({"id": "s", "files": [{"name": "a"}]})",
        R"({"id": "s", "files": ["/a"]})",
        R"({"id": "s", "files": [{"path": "/a"}]})",
        R"({"id": "s", "files": [{"path": "/a", "name": 4}]})",
        R"({"id": "s", "files": [{"path": "/a", "sharedText": true}]})",
        R"({"id": "s", "files": [{"path": "/a", "name": "a", "sharedText": "yes"}]})",
        R"({"id": "s", "files": [{"path": "/a", "name": "a"}], "error": 3})",
    };
    for (const char* text : replies) {
        reply = Json::parse(text);
        EXPECT_THROW(await(IncomingShare::peek(channel)), ShareChannelError) << text;
    }
}

TEST_F(IncomingShareTest, AMissingHandlerAndAnErrorReplyPassOn) {
    // Without a handler the failure has a type of its own, so a caller can tell a missing channel
    // from one that answered with an error.
    messenger.hostHandlers.erase(IncomingShare::channelName);
    EXPECT_THROW(await(IncomingShare::peek(channel)), ShareChannelMissing);
    messenger.hostHandlers[IncomingShare::channelName] = [](const QByteArray&,
                                                            BinaryMessenger::Reply answer) {
        answer(testsupport::asMessage(codec::encodeError("busy", "not now")));
    };
    EXPECT_THROW(await(IncomingShare::peek(channel)), ShareChannelError);
}

TEST_F(IncomingShareTest, AcknowledgeSendsTheId) {
    IncomingShare share;
    share.id = QStringLiteral("s9");
    await(share.acknowledge(channel));
    EXPECT_EQ(calls, std::vector<std::string>({R"(ack {"id":"s9"})"}));
}

TEST_F(IncomingShareTest, NineFilesAreImportedInOrder) {
    // Nine is the largest count accepted; the next test has ten refused.
    const QList<ChatAttachment> imported = await(shareOf(9).import(store));
    ASSERT_EQ(imported.size(), 9);
    EXPECT_EQ(imported.first().name, "f0.txt");
    EXPECT_EQ(imported.last().name, "f8.txt");
    EXPECT_EQ(storedFiles().size(), 9);
}

TEST_F(IncomingShareTest, TenFilesOrNoneAreRefusedBeforeAnyFileIsRead) {
    // Every path is missing: a read would fail with another key.
    for (const int count : {10, 0}) {
        IncomingShare share;
        share.id = QStringLiteral("s");
        for (int i = 0; i < count; ++i) {
            share.files.append({QStringLiteral("x"), temp.filePath(QStringLiteral("none"))});
        }
        EXPECT_EQ(importFailure(share), "i18n.attachment_count_limit") << count;
    }
    EXPECT_TRUE(storedFiles().isEmpty());
}

TEST_F(IncomingShareTest, TheNativeErrorFailsUnlessEmpty) {
    IncomingShare share = shareOf(1);
    share.error = QStringLiteral("i18n.share_too_large");
    EXPECT_EQ(importFailure(share), "i18n.share_too_large");
    // An empty error counts as none, so the same share now imports its one file.
    share.error = QString();
    EXPECT_EQ(await(share.import(store)).size(), 1);
}

TEST_F(IncomingShareTest, AFailureDeletesWhatWasImported) {
    // With six files and index 4 missing, f0 to f3 can be read before the failure. The empty
    // folder below shows that those copies do not stay behind.
    EXPECT_EQ(importFailure(shareOf(6, 4)), "i18n.attachment_unavailable");
    EXPECT_TRUE(storedFiles().isEmpty());
}

} // namespace
