// One streamed line or event beyond 8 MiB ends the reply as invalid data, as soon as the bytes
// held pass the limit: a service that never ends its line cannot make the client buffer it all.
#include "api/ModelApiClient.h"
#include "api/ReplyStream.h"

#include "core/AttachmentStore.h"
#include "i18n/I18n.h"
#include "support/Async.h"
#include "support/EnglishTexts.h"
#include "support/LoopbackServer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using testsupport::LoopbackServer;
using testsupport::Reply;

constexpr qsizetype limit = replyStream::maxEventBytes;
constexpr qsizetype pieceSize = 64 * 1024;

class OversizedEventTest : public ::testing::Test {
protected:
    EnglishTexts texts;
};

const QByteArray eventHead = R"({"choices":[{"delta":{"content":")";
const QByteArray eventTail = R"("}}]})";

// The length of the text an event of dataSize bytes carries.
qsizetype textOf(qsizetype dataSize) {
    return dataSize - eventHead.size() - eventTail.size();
}

// An openAi event whose data is exactly dataSize bytes, carrying a text of blanks.
QByteArray eventData(qsizetype dataSize) {
    return eventHead + QByteArray(textOf(dataSize), ' ') + eventTail;
}

struct Fed {
    qsizetype textUnits = 0;
    bool failedWhileFeeding = false;
    bool failedAtFinish = false;
    QString failure;
};

// Feeds the stream in pieces as a network delivers them, then finishes it.
Fed feed(const QByteArray& stream) {
    ReplyStreamParser parser(ApiProtocol::openAi, false);
    std::vector<ReplyEvent> events;
    Fed fed;
    const auto take = [&] {
        for (const ReplyEvent& event : events) {
            fed.textUnits += event.text.size();
        }
        events.clear();
    };
    try {
        for (qsizetype at = 0; at < stream.size(); at += pieceSize) {
            parser.feed(QByteArrayView(stream).sliced(at, std::min(pieceSize, stream.size() - at)),
                        events);
            take();
        }
    } catch (const ApiException& error) {
        fed.failedWhileFeeding = true;
        fed.failure = error.message();
        return fed;
    }
    try {
        parser.finish(events);
        take();
    } catch (const ApiException& error) {
        fed.failedAtFinish = true;
        fed.failure = error.message();
    }
    return fed;
}

TEST_F(OversizedEventTest, LinesAndEventsUpToTheLimitPassAndOneByteMoreFails) {
    const QByteArray prefix = "data: ";
    const QString invalid = T(QStringLiteral("i18n.the_service_returned_invalid_data"));
    struct Case {
        const char* name;
        QByteArray stream;
        qsizetype textUnits; // delivered before the end or the failure
        bool failsWhileFeeding;
    };
    const QByteArray half = prefix + QByteArray(limit / 2, 'x');
    const Case cases[] = {
        {"a line of exactly the limit", prefix + eventData(limit - prefix.size()) + "\n\n",
         textOf(limit - prefix.size()), false},
        {"a line one byte over", prefix + eventData(limit - prefix.size() + 1) + "\n\n", 0, true},
        {"a line that never ends", prefix + QByteArray(limit, 'x'), 0, true},
        {"a comment line over the limit", ": " + QByteArray(limit, 'x') + "\n\n", 0, true},
        {"an event of two lines over the limit", half + "\n" + half + "\n\n", 0, true},
        {"two events of half the limit each",
         prefix + eventData(limit / 2) + "\n\n" + prefix + eventData(limit / 2) + "\n\n",
         2 * textOf(limit / 2), false},
    };
    for (const Case& c : cases) {
        const Fed fed = feed(c.stream);
        EXPECT_EQ(fed.textUnits, c.textUnits) << c.name;
        EXPECT_EQ(fed.failedWhileFeeding, c.failsWhileFeeding) << c.name;
        EXPECT_FALSE(fed.failedAtFinish) << c.name;
        if (c.failsWhileFeeding) {
            EXPECT_EQ(fed.failure, invalid) << c.name;
        }
    }
}

TEST_F(OversizedEventTest, AServiceTricklingOneEndlessLineGetsTheInvalidDataFailure) {
    // The line passes the limit and then the service waits: only a client that stops at the
    // limit fails with invalid data; one that kept buffering would wait for the line's end.
    LoopbackServer server;
    server.enqueue(Reply()
                       .header("content-type", "text/event-stream")
                       .sendHead()
                       .body("data: ")
                       .repeat(QByteArray(1024, 'x'), limit / 1024 + 1)
                       .stall());
    QTemporaryDir temp;
    AttachmentStore store(temp.filePath(QStringLiteral("chat_attachments")));
    ProviderConfig config;
    config.baseUrl = QString::fromUtf8(server.url("/v1"));
    config.protocol = ApiProtocol::openAi;
    ModelApiClient client(config, QStringLiteral("sk-any"), &store);
    client.setIdleTimeoutMs(5'000);
    StreamReplyOptions options;
    try {
        await(client.streamReply({{QStringLiteral("user"), QStringLiteral("Hello")}},
                                 QStringLiteral("m"), QString(), std::move(options)));
        ADD_FAILURE() << "an endless line was accepted";
    } catch (const ApiException& error) {
        EXPECT_EQ(error.kind(), ApiErrorKind::other);
        EXPECT_EQ(error.message(), T(QStringLiteral("i18n.the_service_returned_invalid_data")));
    }
}

} // namespace
