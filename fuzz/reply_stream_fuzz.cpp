// Streamed model replies come from outside: any bytes, cut anywhere, either end cleanly or in
// the client's own ApiException, and the text seen is the same however the bytes are cut.
#include "api/ReplyStream.h"
#include "i18n/I18n.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Messages stay keys here, so the target needs none of the localisation layer.
QString T(const QString& key) {
    return key;
}

QString F(const QString& key, const QStringList&) {
    return key;
}

namespace {

struct Result {
    QString text;
    bool failed = false;
    bool terminated = false;
};

Result run(ApiProtocol protocol, QByteArrayView bytes, std::size_t step) {
    ReplyStreamParser parser(protocol, true, QStringLiteral("sk-fuzz"));
    std::vector<ReplyEvent> events;
    Result result;
    try {
        for (qsizetype at = 0; at < bytes.size() && !parser.terminated();) {
            const qsizetype size = std::min<qsizetype>(qsizetype(step), bytes.size() - at);
            parser.feed(bytes.sliced(at, size), events);
            at += size;
        }
        parser.finish(events);
    } catch (const ApiException&) {
        result.failed = true;
    }
    for (const ReplyEvent& event : events) {
        if (event.kind == ReplyEvent::Kind::text) {
            if (event.text.isEmpty()) {
                std::abort();
            }
            result.text += event.text;
        }
    }
    result.terminated = parser.terminated();
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks the piece size of the second reading.
    const std::size_t step = 1 + data[0] % 17;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    for (ApiProtocol protocol : {ApiProtocol::openAi, ApiProtocol::anthropic}) {
        const Result whole = run(protocol, bytes, std::max<std::size_t>(1, size));
        const Result pieces = run(protocol, bytes, step);
        if (whole.failed != pieces.failed || whole.text != pieces.text ||
            whole.terminated != pieces.terminated) {
            std::abort();
        }
    }
    return 0;
}
