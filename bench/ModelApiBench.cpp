// The reply event parser's throughput and per-chunk cost over a long reply, and the cost and
// peak memory of building a request with a large attachment.
#include "api/ModelApiClient.h"
#include "api/ReplyStream.h"
#include "core/AttachmentStore.h"
#include "support/Check.h"
#include "support/Drive.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace {

// The text mixes ASCII with one character of three UTF-8 bytes, so its byte length and its UTF-16
// length differ. Index 100 gives "word3", a space and that character: 9 bytes, but 7 UTF-16 units.
QByteArray eventText(int index) {
    return "word" + QByteArray::number(index % 97) + " \xe4\xb8\x96";
}

// One recorded-style event of the protocol with a short text delta.
QByteArray event(ApiProtocol protocol, int index) {
    const QByteArray text = eventText(index);
    if (protocol == ApiProtocol::openAi) {
        return "data: {\"id\":\"chatcmpl-9x8y7z\",\"object\":\"chat.completion.chunk\",\"created\":"
               "1765000000,\"model\":\"gpt-4o-mini\",\"choices\":[{\"index\":0,\"delta\":{"
               "\"content\":\"" +
               text + "\"},\"finish_reason\":null}]}\r\n\r\n";
    }
    // These events carry an event line and end in bare line feeds, while the ones above have only
    // a data line and end in CRLF pairs, so the two streams take the parser through both line
    // endings.
    return "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
           "\"delta\":{\"type\":\"text_delta\",\"text\":\"" +
           text + "\"}}\n\n";
}

// About 4 MB of stream, cut into pieces of 1 to 300 bytes as a network delivers them.
struct Recorded {
    QByteArray bytes;
    // Views into bytes, not copies: bytes must not change once they are cut.
    std::vector<QByteArrayView> chunks;
    qint64 events = 0;
    qint64 textUnits = 0; // the UTF-16 units of every event's text together
};

// Builds a protocol's stream on the first call and returns the same one afterwards; an empty bytes
// marks one not built yet. parseStream calls it before its loop, so the building is not timed.
const Recorded& recorded(ApiProtocol protocol) {
    static Recorded streams[2];
    Recorded& r = streams[protocol == ApiProtocol::openAi ? 0 : 1];
    if (r.bytes.isEmpty()) {
        // The size is checked before each event, so the stream ends with a whole event and runs
        // slightly past 4 MiB.
        for (int i = 0; r.bytes.size() < 4 * 1024 * 1024; ++i) {
            r.bytes += event(protocol, i);
            ++r.events;
            r.textUnits += QString::fromUtf8(eventText(i)).size();
        }
        // A fixed seed cuts the stream at the same places in every run, which keeps the timings
        // comparable.
        std::mt19937 random(7);
        for (qsizetype at = 0; at < r.bytes.size();) {
            // Each piece is at least 1 byte, so the loop always advances, and the minimum clips
            // the last one to what is left. A cut can fall inside an event or between the bytes of
            // one character, which the parser has to join again.
            const qsizetype size =
                std::min<qsizetype>(1 + qsizetype(random() % 300), r.bytes.size() - at);
            r.chunks.push_back(QByteArrayView(r.bytes).sliced(at, size));
            at += size;
        }
    }
    return r;
}

void parseStream(benchmark::State& state) {
    const auto protocol = ApiProtocol(state.range(0));
    const Recorded& r = recorded(protocol);
    std::vector<ReplyEvent> events;
    events.reserve(64);
    qint64 chars = 0;
    qint64 texts = 0;
    for (auto _ : state) {
        // Reset in every iteration, so the checks after the loop compare the last pass alone with
        // the recorded totals.
        chars = 0;
        texts = 0;
        // A new parser for each pass, since it carries state from one chunk to the next.
        ReplyStreamParser parser(protocol, true);
        for (const QByteArrayView chunk : r.chunks) {
            parser.feed(chunk, events);
            for (const ReplyEvent& e : events) {
                chars += e.text.size();
                texts += e.text.isEmpty() ? 0 : 1;
            }
            events.clear();
        }
        parser.finish(events);
    }
    // Equal counts mean that no event was dropped, split or merged with its neighbour; the length
    // check below then covers the text itself.
    expectResult(texts, r.events, "parsed text events");
    expectResult(chars, r.textUnits, "parsed text");
    state.SetBytesProcessed(state.iterations() * r.bytes.size());
    state.SetLabel(protocol == ApiProtocol::openAi ? "openAi" : "anthropic");
}
BENCHMARK(parseStream)->Arg(int(ApiProtocol::openAi))->Arg(int(ApiProtocol::anthropic));

// The time of the 100 whole events that follow the first `after` events of a reply.
void chunkAfter(benchmark::State& state) {
    // The same 100 events are timed late and early in a reply: a cost that grows with the text
    // already received would show as a gap between the 10 and the 1000 run.
    const int after = int(state.range(0));
    std::vector<QByteArray> events;
    for (int i = 0; i < after + 100; ++i) {
        events.push_back(event(ApiProtocol::openAi, i));
    }
    std::vector<ReplyEvent> out;
    out.reserve(8);
    for (auto _ : state) {
        ReplyStreamParser parser(ApiProtocol::openAi, true);
        // Untimed: this only brings the parser to the state it has after that many events.
        for (int i = 0; i < after; ++i) {
            parser.feed(events[std::size_t(i)], out);
            out.clear();
        }
        std::size_t parsed = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = after; i < after + 100; ++i) {
            parser.feed(events[std::size_t(i)], out);
            parsed += out.size();
            out.clear();
        }
        const auto stop = std::chrono::steady_clock::now();
        expectResult(parsed, std::size_t(100), "parsed events");
        // The reported time is that of the 100 events together.
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
}
// The iterations are fixed because the library would otherwise choose them by the manual time,
// which leaves out the feeding of the first events.
BENCHMARK(chunkAfter)
    ->Arg(10)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);

// A 200-message history whose newest user message carries one 20 MB PDF.
struct Fixture {
    // Declared first, so it is destroyed last: the folder is removed only after the store that
    // points into it is gone.
    QTemporaryDir temp;
    std::unique_ptr<AttachmentStore> store;
    ChatAttachment attachment;
    QList<ApiMessage> history;

    Fixture() {
        const QString folder = temp.filePath(QStringLiteral("chat_attachments"));
        QDir().mkpath(folder);
        store = std::make_unique<AttachmentStore>(folder);
        QByteArray bytes = "%PDF-1.7\n";
        // The header takes the first 9 bytes. The bytes added here are uninitialised until the
        // loop below fills them from index 9, with a fixed seed so that the file is the same in
        // each run.
        bytes.resize(20 * 1000 * 1000);
        std::mt19937 random(3);
        for (qsizetype i = 9; i < bytes.size(); ++i) {
            bytes[i] = char(random());
        }
        attachment = {QStringLiteral("big.pdf"),
                      QStringLiteral("00000000-0000-4000-8000-000000000001.pdf"),
                      QStringLiteral("application/pdf"), bytes.size(), 4096};
        QFile file(folder + QLatin1Char('/') + attachment.fileName);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        file.close();
        for (int i = 0; i < 200; ++i) {
            history.append({i % 2 == 0 ? QStringLiteral("user") : QStringLiteral("assistant"),
                            QStringLiteral("message %1 with some ordinary text in it").arg(i)});
        }
        // Message 199 has an odd index, so the loop made it the assistant's. The attachment
        // belongs to a user message, so the history ends with two user messages in a row.
        history.back().role = QStringLiteral("user");
        history.back().attachments = {attachment};
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Peak heap use above the start, sampled every 100 µs (malloc arenas and mmapped blocks).
class PeakSampler {
public:
    PeakSampler() {
        // The base is read before the thread starts, so neither the thread's own allocations nor
        // the measured work count towards it.
        base_ = used();
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                peak_ = std::max(peak_.load(), used());
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    }
    // Has to be called once before the sampler is destroyed, because destroying a std::thread that
    // is still joinable ends the program. After the join no other thread writes peak_, so the last
    // sample cannot overwrite a higher one.
    qint64 finish() {
        stop_ = true;
        thread_.join();
        peak_ = std::max(peak_.load(), used());
        return peak_ - base_;
    }

private:
    static qint64 used() {
        const struct mallinfo2 info = mallinfo2();
        // Large buffers get mmapped blocks of their own, which uordblks leaves out; hblkhd adds
        // them. Both figures cover the whole process, not just the calling thread.
        return qint64(info.uordblks + info.hblkhd);
    }
    qint64 base_ = 0;
    std::atomic<qint64> peak_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void readAndEncode(benchmark::State& state) {
    Fixture& f = fixture();
    std::size_t encoded = 0;
    for (auto _ : state) {
        QByteArray bytes = drive(f.store->read(f.attachment));
        std::string text;
        modelApi::appendBase64(text, bytes);
        encoded = text.size();
    }
    // Base64 turns each started group of 3 bytes into 4 characters: for 20,000,000 bytes that is
    // 6,666,667 groups and 26,666,668 characters.
    expectResult(qint64(encoded), (f.attachment.size + 2) / 3 * 4, "base64 size");
    state.counters["encoded_MB"] = double(encoded) / 1e6;
}
BENCHMARK(readAndEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void buildRequest(benchmark::State& state) {
    Fixture& f = fixture();
    ProviderConfig config;
    config.baseUrl = QStringLiteral("https://api.example.test/v1");
    config.protocol = ApiProtocol(state.range(0));
    ModelApiClient client(config, QStringLiteral("sk-bench"), f.store.get());
    qint64 peak = 0;
    qint64 size = 0;
    for (auto _ : state) {
        PeakSampler sampler;
        {
            // The input, the body and its bytes live only in this block, so they are freed before
            // the next iteration's sampler reads its base.
            ReplyBodyInput input;
            input.history = f.history;
            input.model = QStringLiteral("model");
            input.systemPrompt = QStringLiteral("Be helpful.");
            input.contextWindowTokens = 1048576;
            Json body = drive(client.body(std::move(input)));
            const QByteArray bytes = ModelApiClient::encodeBody(std::move(body));
            size = bytes.size();
        }
        peak = std::max(peak, sampler.finish());
    }
    // The body carries the whole file in base64, and more.
    expectTrue(size > (f.attachment.size + 2) / 3 * 4, "the body holds the attachment");
    state.counters["body_MB"] = double(size) / 1e6;
    state.counters["peak_MB"] = double(peak) / 1e6;
    // Bytes of peak heap for each byte of the finished body: 2 would mean that building it took
    // twice its size at the worst moment.
    state.counters["peak_per_body"] = double(peak) / double(size);
    state.SetLabel(config.protocol == ApiProtocol::openAi ? "openAi" : "anthropic");
}
BENCHMARK(buildRequest)
    ->Arg(int(ApiProtocol::openAi))
    ->Arg(int(ApiProtocol::anthropic))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(8);

} // namespace
