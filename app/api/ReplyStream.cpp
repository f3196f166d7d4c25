/*
 * Turns the bytes of a streamed reply into text and usage events. feed cuts chunks into lines,
 * line checks each for size and UTF-8, and the decoder gathers data lines until an empty line
 * completes an event. event tests for the end marker, then eventContent reads the members, going
 * through a full JSON tree when the scan declines. terminated_ is shared by these steps: once set,
 * feed stops reading and finish takes no further line. Chunks must be fed in order, with finish
 * after the last one.
 */
#include "api/ReplyStream.h"

#include "api/ReplyEventScan.h"
#include "core/ByteWords.h"
#include "core/Json.h"
#include "core/Utf8.h"
#include "i18n/I18n.h"

#include <cstdint>
#include <limits>

namespace replyStream {

// The eight-byte loop only skips ahead. A word holding a non-ASCII byte is walked one character at
// a time until p has passed it.
bool isValidUtf8(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        // ASCII runs eight bytes at a time.
        while (end - p >= 8 && !byteWords::hasNonAscii(byteWords::load(p))) {
            p += 8;
        }
        // The loop above can stop exactly at end, where reading *p would run past the buffer.
        if (p >= end) {
            break;
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        const int length = utf8::sequenceLength(p, end);
        // Zero means that no valid sequence starts here. Adding it to p would also loop forever.
        if (length == 0) {
            return false;
        }
        p += length;
    }
    return true;
}

ApiException invalidData() {
    return ApiException(T(QStringLiteral("i18n.the_service_returned_invalid_data")),
                        ApiErrorKind::other);
}

} // namespace replyStream

// Returns an owning array, unlike addLine, so the data stays valid whatever happens to the decoder
// afterwards.
std::optional<QByteArray> SseDecoder::finish() {
    reuse();
    if (!hasPending_) {
        return std::nullopt;
    }
    hasPending_ = false;
    QByteArray data = pending_;
    pending_ = QByteArray();
    return data;
}

// The lines "data: a", "data: b" and an empty one give the event "a\nb". hasPending_ is kept apart
// from the buffer's size because a bare "data:" line makes an event with empty data.
std::optional<QByteArrayView> SseDecoder::addLine(QByteArrayView line) {
    // Must come first: the last event is still in pending_, and new data would be appended to it.
    reuse();
    if (line.isEmpty()) {
        if (!hasPending_) {
            return std::nullopt;
        }
        hasPending_ = false;
        // The buffer can't be emptied here because the returned view points into it; the flag
        // leaves that to the next call.
        handedOut_ = true;
        return QByteArrayView(pending_);
    }
    if (!line.startsWith("data:")) {
        return std::nullopt; // event names, ids, comments, retry hints
    }
    QByteArrayView rest = line.sliced(5);
    // One space belongs to the field syntax; further ones are data, so "data:  x" yields " x".
    if (rest.startsWith(' ')) {
        rest = rest.sliced(1);
    }
    // hasPending_ adds 1 for the line feed that joins two data lines. Testing before the append
    // keeps the buffer from growing past the limit.
    if (pending_.size() + qsizetype(hasPending_) + rest.size() > replyStream::maxEventBytes) {
        throw replyStream::invalidData();
    }
    if (hasPending_) {
        pending_.append('\n');
    }
    pending_.append(rest);
    hasPending_ = true;
    return std::nullopt;
}

void SseDecoder::reuse() {
    if (handedOut_) {
        handedOut_ = false;
        pending_.resize(0); // keeps the capacity
    }
}

namespace {

constexpr std::string_view doneMarker{"[DONE]"};

bool isDone(QByteArrayView data) {
    // The whole data must match: "[DONE] " with a trailing space is not the marker and goes on to
    // be read as JSON.
    return data == QByteArrayView(doneMarker.data(), qsizetype(doneMarker.size()));
}

// A text member: absent or null give empty text; another type is invalid data.
QString textMember(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return {};
    }
    if (!it->is_string()) {
        throw replyStream::invalidData();
    }
    const std::string& value = it->get_ref<const std::string&>();
    // The size is passed along, so a NUL character inside the text does not cut it short.
    return QString::fromUtf8(value.data(), qsizetype(value.size()));
}

// Input tokens with both cache counts added (each counts 0 when absent); a sum beyond 64 bits
// stays at the largest count rather than wrapping.
std::optional<qint64> inputWithCache(std::optional<qint64> input, std::optional<qint64> creation,
                                     std::optional<qint64> read) {
    // Cache counts alone give no result.
    if (!input) {
        return std::nullopt;
    }
    qint64 sum = *input;
    for (const qint64 part : {creation.value_or(0), read.value_or(0)}) {
        // Tested before adding, since signed overflow is undefined. With input 5, creation 100 and
        // no read count, the sum is 105.
        if (sum > std::numeric_limits<qint64>::max() - part) {
            return std::numeric_limits<qint64>::max();
        }
        sum += part;
    }
    return sum;
}

// The first CR or LF in [p, end), or end; eight bytes at a time.
const char* lineEnd(const char* p, const char* end) {
    // This loop only finds the word that holds a line end; the byte loop below finds the exact
    // place and also covers a tail shorter than eight bytes.
    while (end - p >= 8) {
        const std::uint64_t word = byteWords::load(p);
        if (byteWords::hasByte(word, '\n') || byteWords::hasByte(word, '\r')) {
            break;
        }
        p += 8;
    }
    while (p < end && *p != '\n' && *p != '\r') {
        ++p;
    }
    return p;
}

} // namespace

ReplyStreamParser::ReplyStreamParser(ApiProtocol protocol, bool wantUsage, QString apiKey)
    : protocol_(protocol)
    , wantUsage_(wantUsage)
    , apiKey_(std::move(apiKey)) {}

// A line that lies whole within the chunk is read in place; only one split between chunks is
// copied into partialLine_.
bool ReplyStreamParser::feed(QByteArrayView chunk, std::vector<ReplyEvent>& out) {
    qsizetype pos = 0;
    const qsizetype size = chunk.size();
    // An empty chunk leaves the flag set, so the line feed can still arrive later.
    if (skipLineFeed_ && size > 0) {
        skipLineFeed_ = false;
        if (chunk[0] == '\n') {
            pos = 1;
        }
    }
    while (pos < size && !terminated_) {
        const char* start = chunk.data() + pos;
        const char* const end = chunk.data() + size;
        const char* stop = lineEnd(start, end);
        // No line end was found, so the rest waits for the next chunk. Its UTF-8 is not checked
        // yet, as a sequence may be cut in half here.
        if (stop == end) {
            holdPartial(QByteArrayView(start, stop - start));
            break;
        }
        const QByteArrayView piece(start, stop - start);
        if (partialLine_.isEmpty()) {
            line(piece, out);
        } else {
            holdPartial(piece);
            // Emptied also when the line fails; the capacity stays for the next one.
            const struct Empty {
                QByteArray& bytes;
                ~Empty() { bytes.resize(0); }
            } empty{partialLine_};
            // The view passed on points into partialLine_, so the buffer may be emptied only after
            // line has returned.
            line(partialLine_, out);
        }
        pos = (stop - chunk.data()) + 1;
        if (*stop == '\r') {
            // CRLF counts as one line end. If "data: x\r" and "\n\n" arrive as two chunks, the
            // first "\n" is dropped and the second is the empty line that completes the event.
            if (pos < size) {
                if (chunk[pos] == '\n') {
                    ++pos;
                }
            } else {
                skipLineFeed_ = true;
            }
        }
    }
    return terminated_;
}

// A second call does nothing. The held line goes first because it may be a data line that still
// belongs to the decoder's last event.
void ReplyStreamParser::finish(std::vector<ReplyEvent>& out) {
    if (finished_) {
        return;
    }
    finished_ = true;
    if (!terminated_ && !partialLine_.isEmpty()) {
        // Moved out before reading, so partialLine_ is empty even when line throws.
        const QByteArray last = std::move(partialLine_);
        partialLine_ = QByteArray();
        line(last, out);
    }
    const std::optional<QByteArray> leftover = decoder_.finish();
    if (!leftover || terminated_) {
        return;
    }
    if (isDone(*leftover)) {
        terminated_ = true;
        return;
    }
    // The leftover is an event of its own: reading it also terminates on message_stop.
    eventContent(*leftover, out);
}

void ReplyStreamParser::holdPartial(QByteArrayView piece) {
    // Checked on every piece, so a line that never ends fails as soon as it would pass the limit.
    if (partialLine_.size() + piece.size() > replyStream::maxEventBytes) {
        throw replyStream::invalidData();
    }
    partialLine_.append(piece);
}

void ReplyStreamParser::line(QByteArrayView bytes, std::vector<ReplyEvent>& out) {
    // The size is tested here too because a line within one chunk never passes through
    // holdPartial. Lines the decoder ignores, such as comments, must be valid UTF-8 as well.
    if (bytes.size() > replyStream::maxEventBytes || !replyStream::isValidUtf8(bytes)) {
        throw replyStream::invalidData();
    }
    if (const std::optional<QByteArrayView> data = decoder_.addLine(bytes)) {
        event(*data, out);
    }
}

void ReplyStreamParser::event(QByteArrayView data, std::vector<ReplyEvent>& out) {
    // Must precede the parse: the marker is not valid JSON and would be thrown as invalid data.
    if (isDone(data)) {
        terminated_ = true;
        return;
    }
    eventContent(data, out);
}

// The order of the checks mirrors eventContentFromTree. A change to one needs the same change in
// the other, or the result would depend on whether the scan declined.
void ReplyStreamParser::eventContent(QByteArrayView data, std::vector<ReplyEvent>& out) {
    using replyEventScan::TextMember;
    const std::optional<replyEventScan::EventFields> scanned = replyEventScan::scan(data);
    if (!scanned) {
        eventContentFromTree(data, out);
        return;
    }
    const replyEventScan::EventFields& fields = *scanned;
    const auto errorEvent = [&] { return apiErrors::eventError(QString::fromUtf8(data), apiKey_); };
    if (fields.type.isString("error")) {
        throw errorEvent();
    }
    const bool anthropic = protocol_ == ApiProtocol::anthropic;
    if (anthropic && fields.type.isString("message_stop")) {
        terminated_ = true;
        return;
    }
    if (wantUsage_) {
        const replyEventScan::UsageMember* usage = &fields.usage;
        // A message_start event holds its usage inside "message". If that object has no usage,
        // nothing is reported, even when the event has a "usage" of its own.
        if (anthropic && fields.type.isString("message_start") && fields.messageObject) {
            usage = &fields.messageUsage;
        }
        using enum replyEventScan::Count;
        ReplyUsage report;
        if (anthropic) {
            report.inputTokens =
                inputWithCache(usage->counts[inputTokens], usage->counts[cacheCreationInputTokens],
                               usage->counts[cacheReadInputTokens]);
            report.outputTokens = usage->counts[outputTokens];
        } else {
            report.inputTokens = usage->counts[promptTokens];
            report.outputTokens = usage->counts[completionTokens];
        }
        // One count is enough for a report; a null or empty "usage" makes no event.
        if (report.inputTokens || report.outputTokens) {
            out.push_back(ReplyEvent{ReplyEvent::Kind::usage, {}, report});
        }
    }
    // An error beside usage still reports the usage first.
    if (!anthropic && fields.error) {
        throw errorEvent();
    }
    const TextMember* member = &fields.content;
    if (anthropic) {
        if (!fields.type.isString("content_block_delta") ||
            !fields.deltaType.isString("text_delta")) {
            return;
        }
        member = &fields.deltaText;
    }
    // A number or object in place of the text is an error, while an absent or null member gives
    // empty text and no event.
    if (member->kind == TextMember::Kind::other) {
        throw replyStream::invalidData();
    }
    QString text = member->text();
    if (!text.isEmpty()) {
        // Set only for non-empty text, so an event with an empty delta does not count as
        // delivered.
        deliveredText_ = true;
        out.push_back(ReplyEvent{ReplyEvent::Kind::text, std::move(text), {}});
    }
}

void ReplyStreamParser::eventContentFromTree(QByteArrayView data, std::vector<ReplyEvent>& out) {
    const std::optional<Json> parsed = json::parse(data);
    if (!parsed) {
        throw replyStream::invalidData();
    }
    // Valid JSON of another kind, such as [1], is skipped without an error; only malformed JSON
    // throws.
    if (!parsed->is_object()) {
        return;
    }
    const Json& object = *parsed;
    const auto errorEvent = [&] { return apiErrors::eventError(QString::fromUtf8(data), apiKey_); };
    if (json::hasType(object, "error")) {
        throw errorEvent();
    }
    if (protocol_ == ApiProtocol::anthropic && json::hasType(object, "message_stop")) {
        terminated_ = true;
        return;
    }
    if (wantUsage_) {
        // Stays on the event itself unless a message_start holds a "message" object.
        const Json* holder = &object;
        if (protocol_ == ApiProtocol::anthropic && json::hasType(object, "message_start")) {
            const auto message = object.find("message");
            if (message != object.end() && message->is_object()) {
                holder = &*message;
            }
        }
        const auto usage = holder->find("usage");
        if (usage != holder->end() && usage->is_object()) {
            ReplyUsage report;
            if (protocol_ == ApiProtocol::openAi) {
                report.inputTokens = json::countAt(*usage, "prompt_tokens");
                report.outputTokens = json::countAt(*usage, "completion_tokens");
            } else {
                report.inputTokens =
                    inputWithCache(json::countAt(*usage, "input_tokens"),
                                   json::countAt(*usage, "cache_creation_input_tokens"),
                                   json::countAt(*usage, "cache_read_input_tokens"));
                report.outputTokens = json::countAt(*usage, "output_tokens");
            }
            if (report.inputTokens || report.outputTokens) {
                out.push_back(ReplyEvent{ReplyEvent::Kind::usage, {}, report});
            }
        }
    }
    // Comes after the usage block so that usage sent beside an error is still appended before the
    // throw. A null "error" is no error.
    if (protocol_ == ApiProtocol::openAi) {
        const auto error = object.find("error");
        if (error != object.end() && !error->is_null()) {
            throw errorEvent();
        }
    }
    QString text;
    if (protocol_ == ApiProtocol::anthropic) {
        if (json::hasType(object, "content_block_delta")) {
            const auto delta = object.find("delta");
            if (delta != object.end() && delta->is_object() &&
                json::hasType(*delta, "text_delta")) {
                text = textMember(*delta, "text");
            }
        }
    } else {
        const auto choices = object.find("choices");
        // front() is undefined on an empty array, hence the empty() test before it. Choices after
        // the first are not read.
        if (choices != object.end() && choices->is_array() && !choices->empty()) {
            const Json& first = choices->front();
            if (first.is_object()) {
                const auto delta = first.find("delta");
                if (delta != first.end() && delta->is_object()) {
                    text = textMember(*delta, "content");
                }
            }
        }
    }
    if (!text.isEmpty()) {
        deliveredText_ = true;
        out.push_back(ReplyEvent{ReplyEvent::Kind::text, std::move(text), {}});
    }
}
