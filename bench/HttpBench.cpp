// Streaming a large body through HttpClient against a bare libcurl easy transfer of the same
// body from the same loopback server, and the latency of a force-close.
#include "platform/http/HttpClient.h"
#include "support/Check.h"
#include "support/Drive.h"
#include "support/LoopbackServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <QCoroTask>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>

namespace {

// Each benchmark iteration queues one reply on a shared loopback server, requests it and checks
// the outcome. main points `server` at its local instance before the benchmarks run, and they take
// their URLs and replies through that pointer. The two transfer benchmarks read the same body and
// report bytes processed, so their rates compare directly, while the third supplies its own time,
// measured inside a coroutine.
constexpr qint64 kBodyBytes = 100LL << 20;
constexpr qint64 kPieceBytes = 4096;

testsupport::LoopbackServer* server = nullptr;

testsupport::Reply bigBody() {
    static const QByteArray piece(kPieceBytes, 'x');
    testsupport::Reply reply;
    // The announced length matches the body only while kBodyBytes is a multiple of kPieceBytes:
    // 104,857,600 / 4,096 = 25,600 pieces with no remainder.
    reply.contentLength(kBodyBytes).repeat(piece, kBodyBytes / kPieceBytes);
    return reply;
}

// libcurl aborts the transfer if the returned count differs from what it passed, so the full size
// is returned although the data is dropped. `userp` must point to a qint64.
size_t countBytes(char*, size_t size, size_t count, void* userp) {
    *static_cast<qint64*>(userp) += qint64(size * count);
    return size * count;
}

// state.range(0): curl's receive buffer in bytes (0: curl's default of 16 KiB).
void BM_BareCurlEasy100MB(benchmark::State& state) {
    const QByteArray url = server->url("/big");
    const long bufferSize = long(state.range(0));
    for (auto _ : state) {
        server->enqueue(bigBody());
        qint64 received = 0;
        // A fresh handle per iteration keeps connection setup inside the measured time, as the new
        // HttpClient per iteration does on the other side.
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.constData());
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &countBytes);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
        if (bufferSize > 0) {
            curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, bufferSize);
        }
        const CURLcode code = curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        expectTrue(code == CURLE_OK, "bare transfer");
        expectResult(received, kBodyBytes, "bare bytes received");
    }
    state.SetBytesProcessed(state.iterations() * kBodyBytes);
}

// The client is held by reference and must outlive the task; the URL is taken by value, so it
// lives in the coroutine's own frame.
QCoro::Task<qint64> streamAll(http::HttpClient& client, QByteArray url) {
    http::HttpRequest request;
    request.url = std::move(url);
    auto stream = client.send(std::move(request));
    co_await stream.head();
    qint64 received = 0;
    while (auto chunk = co_await stream.next()) {
        received += chunk->size();
    }
    co_return received;
}

void BM_HttpClientStream100MB(benchmark::State& state) {
    const QByteArray url = server->url("/big");
    for (auto _ : state) {
        server->enqueue(bigBody());
        http::HttpClient client;
        const qint64 received = drive(streamAll(client, url));
        expectResult(received, kBodyBytes, "bytes received");
    }
    state.SetBytesProcessed(state.iterations() * kBodyBytes);
}

// From close() to the moment the waiting coroutine sees the failure.
void BM_ForceCloseLatency(benchmark::State& state) {
    const QByteArray url = server->url("/stream");
    for (auto _ : state) {
        // The reply stalls after one event, leaving the second next() no further data to return.
        server->enqueue(testsupport::Reply().sendHead().body("data: first\n\n").stall());
        http::HttpClient client;
        http::HttpRequest request;
        request.url = url;
        auto stream = client.send(std::move(request));
        std::chrono::steady_clock::time_point closedAt;
        // The closure is a named local because the coroutine reaches its captures through it, even
        // after a suspension.
        auto task = [&]() -> QCoro::Task<double> {
            co_await stream.head();
            co_await stream.next();
            closedAt = std::chrono::steady_clock::now();
            client.close();
            bool failed = false;
            try {
                co_await stream.next();
            } catch (const http::HttpException&) {
                failed = true;
            }
            expectTrue(failed, "the closed stream fails");
            co_return std::chrono::duration<double>(std::chrono::steady_clock::now() - closedAt)
                .count();
        };
        // The value is in seconds, as SetIterationTime expects: 0.00025 is shown as 250
        // microseconds. Client setup and the first chunk stay out of the figure.
        state.SetIterationTime(drive(task()));
    }
}

} // namespace

// The client reads with a 128 KiB buffer; the bare transfer runs with curl's default and with
// the same buffer.
BENCHMARK(BM_BareCurlEasy100MB)
    ->Arg(0)
    ->Arg(128 << 10)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_HttpClientStream100MB)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ForceCloseLatency)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    testsupport::LoopbackServer loopback;
    server = &loopback;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    server = nullptr;
    return 0;
}
