// Reading a streamed reply: server-sent events cut into lines and events, and the text, usage,
// end markers and error events of either wire protocol. Pure and incremental: a chunk may end
// anywhere (inside a CRLF or a UTF-8 sequence) and the state carries over to the next one.
#pragma once

#include "api/ApiException.h"
#include "core/ApiProtocol.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

namespace replyStream {
// One line, or the data of one event, beyond this many bytes is invalid data: a service cannot
// make the client hold more than this of one event.
inline constexpr qsizetype maxEventBytes = 8 * 1024 * 1024;
} // namespace replyStream

// The data lines of the current event.
class SseDecoder {
public:
    // One line without its terminator -> the data of the event it completes, if any. The data
    // stays in the decoder's buffer (valid until the next call), so an event costs no
    // allocation once the buffer has grown. Data beyond replyStream::maxEventBytes throws
    // ApiException (invalid data).
    std::optional<QByteArrayView> addLine(QByteArrayView line);
    // The data of an unterminated last event, if any.
    std::optional<QByteArray> finish();

private:
    void reuse();

    QByteArray pending_;
    bool hasPending_ = false;
    bool handedOut_ = false; // pending_ still holds the last completed event
};

struct ReplyEvent {
    enum class Kind { text, usage };
    Kind kind = Kind::text;
    QString text;
    ReplyUsage usage;
};

class ReplyStreamParser {
public:
    // wantUsage: usage reports are read (the caller listens for them). apiKey is redacted from
    // the service's messages in error events.
    ReplyStreamParser(ApiProtocol protocol, bool wantUsage, QString apiKey = {});

    // Appends the text and usage events the chunk completes, in order. Returns true once the
    // stream is terminated by its end marker; later bytes are ignored. Throws ApiException for
    // malformed UTF-8 or JSON, for a line or event beyond replyStream::maxEventBytes (as soon
    // as the bytes held pass it) and for error events; the events before the failure are
    // appended.
    bool feed(QByteArrayView chunk, std::vector<ReplyEvent>& out);
    // The body ended (or the stream was terminated): the unterminated last line and event.
    void finish(std::vector<ReplyEvent>& out);

    bool terminated() const { return terminated_; }
    // Whether any non-empty text was produced.
    bool deliveredText() const { return deliveredText_; }

    // Text and usage of one event's data (the caller has ruled out the end markers). Reads the
    // few members it needs straight from the bytes; whatever that reading declines goes through
    // eventContentFromTree.
    void eventContent(QByteArrayView data, std::vector<ReplyEvent>& out);
    // The same through a full JSON tree of the event: the reference for eventContent.
    void eventContentFromTree(QByteArrayView data, std::vector<ReplyEvent>& out);

private:
    void line(QByteArrayView bytes, std::vector<ReplyEvent>& out);
    // Holds the start of a line that goes on in the next chunk.
    void holdPartial(QByteArrayView piece);
    void event(QByteArrayView data, std::vector<ReplyEvent>& out);

    ApiProtocol protocol_;
    bool wantUsage_;
    QString apiKey_;
    SseDecoder decoder_;
    QByteArray partialLine_;
    bool skipLineFeed_ = false; // the last chunk ended with CR: a leading LF belongs to it
    bool terminated_ = false;
    bool finished_ = false;
    bool deliveredText_ = false;
};

namespace replyStream {
// Strict UTF-8 (no overlong forms, no encoded surrogates, nothing above U+10FFFF).
bool isValidUtf8(QByteArrayView bytes);
// ApiException "i18n.the_service_returned_invalid_data".
ApiException invalidData();
} // namespace replyStream
