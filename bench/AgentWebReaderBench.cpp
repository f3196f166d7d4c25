// What reading a web page costs the agent: the reduction of a 1 MiB page to text against the
// HTML parser's own parse of it, and a whole read over loopback HTTPS (through the same
// connection control) against a bare GET of the same page that only collects the bytes.
#include "agent/AgentWebReader.h"
#include "agent/AgentWebText.h"
#include "platform/http/HttpClient.h"
#include "support/Check.h"
#include "support/Drive.h"
#include "support/FakeResolver.h"
#include "support/LoopbackAddressPolicy.h"
#include "support/LoopbackServer.h"

#include <QCoreApplication>

#include <QCoroTask>

#include <benchmark/benchmark.h>
#include <gumbo.h>

namespace {

// Two benchmarks work on one generated page in memory, and two fetch it from a loopback HTTPS
// server that serves the same bytes as HTML and as plain text. main builds the page, registers
// both routes and sets the shared server pointer before any benchmark runs, and clears it
// afterwards. The network pair makes a new client or reader in each iteration and reaches the
// server through a fake resolver and the server's port. The page is exactly this size, which the
// size checks and the bare GET's body limit rely on.
constexpr qsizetype kPageBytes = 1 << 20;

struct BenchPage {
    QByteArray html;
    qsizetype visibleWords = 0; // "word" occurrences outside scripts, styles and navigation
};

// Sections of nested lists, tables and paragraphs, each with a script, a style and a navigation
// block, up to 1 MiB.
BenchPage buildPage() {
    BenchPage page;
    page.html = "<!DOCTYPE html><html><head><title>Bench</title>"
                "<style>body { margin: 0 }</style></head><body>";
    const QByteArray tail = "</body></html>";
    int n = 0;
    // Counts the words while making them. n runs on across sections, so no two words are the same.
    const auto words = [&](int count) {
        QByteArray text;
        for (int i = 0; i < count; ++i) {
            text += "word" + QByteArray::number(n++) + ' ';
        }
        page.visibleWords += count;
        return text;
    };
    QByteArray section;
    while (true) {
        // A section holds 3 + 40 + 20 + 8 = 71 visible words. The subtraction after the loop
        // repeats this sum, so the two must change together. "hidden" stands only in the
        // navigation and the script, which lets the extraction benchmark search for it.
        section = "<section><h2>" + words(3) + "</h2><nav><a href=\"/a\">hidden</a></nav>";
        section += "<script>var hidden = \"not text\";</script><div><div><p>" + words(40) +
                   "&amp; more</p>";
        section += "<ul><li>" + words(5) + "<ul><li>" + words(5) + "</li><li>" + words(5) +
                   "</li></ul></li><li>" + words(5) + "</li></ul>";
        section += "<table><tr><th>" + words(2) + "</th><td>" + words(2) + "</td></tr><tr><td>" +
                   words(2) + "</td><td>" + words(2) + "</td></tr></table></div></div>";
        section += "<style>.x { color: red }</style></section>\n";
        // Tested only once the section is built, because its length grows with the digits of the
        // word numbers.
        if (page.html.size() + section.size() + tail.size() > kPageBytes) {
            break;
        }
        page.html += section;
    }
    // The last section did not fit: its words are not on the page.
    page.visibleWords -= 3 + 40 + 5 * 4 + 2 * 4;
    page.html += "<p>";
    // Fills the page to the exact byte; the 4 is the closing paragraph tag. With 500 bytes left
    // after the opening tag, 14 go to the tail and 4 to the tag, leaving 482. The filler never
    // contains "word", so the count stands.
    page.html += QByteArray(kPageBytes - page.html.size() - tail.size() - 4, 'z');
    page.html += "</p>" + tail;
    return page;
}

const BenchPage& benchPage() {
    static const BenchPage page = buildPage();
    return page;
}

// Not owned. The network benchmarks use it without a null check, so they can run only while main
// has it set.
testsupport::LoopbackServer* server = nullptr;

void BM_GumboParse(benchmark::State& state) {
    const QByteArray& html = benchPage().html;
    expectResult(html.size(), kPageBytes, "page size");
    for (auto _ : state) {
        GumboOutput* output =
            gumbo_parse_with_options(&kGumboDefaultOptions, html.constData(), size_t(html.size()));
        expectTrue(output != nullptr && output->root != nullptr, "parsed");
        // Inside the loop, so freeing the tree is part of the measured parse. It takes the same
        // options as the parse because they carry the deallocator.
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
    state.SetBytesProcessed(state.iterations() * html.size());
}

void BM_ExtractAgentWebText(benchmark::State& state) {
    // Converted once, outside the timing.
    const QString html = QString::fromUtf8(benchPage().html);
    for (auto _ : state) {
        const QString text = agentWeb::extractAgentWebText(html);
        benchmark::DoNotOptimize(text.constData());
        // Counting and searching the text are left out of the time; freeing it at the end of the
        // body is not.
        state.PauseTiming();
        expectResult(text.count(QLatin1String("word")), benchPage().visibleWords, "visible words");
        expectTrue(!text.contains(QLatin1String("hidden")), "no script or navigation text");
        state.ResumeTiming();
    }
    // Two bytes per UTF-16 unit: 2,097,152 an iteration against the parser's 1,048,576. At equal
    // times this rate reads twice as high, so compare the times.
    state.SetBytesProcessed(state.iterations() * html.size() * 2);
}

const char* pageUrl(bool html) {
    return html ? "https://api.test/page.html" : "https://api.test/page.txt";
}

std::shared_ptr<testsupport::FakeResolver> loopbackResolver() {
    auto resolver = std::make_shared<testsupport::FakeResolver>();
    resolver->add(QStringLiteral("api.test"), {QHostAddress("127.0.0.1")});
    return resolver;
}

// The request is taken by value and lives in the coroutine. The client is only referenced and must
// outlive the task.
QCoro::Task<qint64> bareGet(http::HttpClient& client, http::HttpRequest request) {
    auto stream = client.send(std::move(request));
    const http::HttpResponseHead head = co_await stream.head();
    expectResult(head.status, 200, "status");
    qint64 received = 0;
    // Each chunk is dropped once its size is added; an empty result ends the body.
    while (auto chunk = co_await stream.next()) {
        received += chunk->size();
    }
    co_return received;
}

// state.range(0): 1 for the page as HTML, 0 as plain text.
void BM_BareGet(benchmark::State& state) {
    const bool html = state.range(0) != 0;
    const auto resolver = loopbackResolver();
    for (auto _ : state) {
        http::HttpClient client(
            {.caCertificatesPem = testsupport::LoopbackServer::caCertificatePem()});
        http::HttpRequest request;
        request.url = pageUrl(html);
        request.headers = {{"user-agent", "Tavrine/1.0"}};
        // Just enough for the whole page, and the check below demands every byte of it.
        request.maxBodyBytes = kPageBytes;
        request.connection = http::ConnectionControl{
            resolver, std::make_shared<testsupport::LoopbackAddressPolicy>(server->port())};
        expectResult(drive(bareGet(client, std::move(request))), kPageBytes, "bytes received");
    }
    state.SetBytesProcessed(state.iterations() * kPageBytes);
}

void BM_ReadPage(benchmark::State& state) {
    const bool html = state.range(0) != 0;
    const auto resolver = loopbackResolver();
    for (auto _ : state) {
        agentWeb::AgentWebReaderOptions options;
        options.resolver = resolver;
        options.addresses = std::make_shared<testsupport::LoopbackAddressPolicy>(server->port());
        options.client.caCertificatesPem = testsupport::LoopbackServer::caCertificatePem();
        agentWeb::AgentWebReader reader(std::move(options));
        const Json result = drive(reader.read(QString::fromLatin1(pageUrl(html))));
        // The defaults, an empty url and false, make an answer without these fields fail. Both
        // forms of the page must come back truncated.
        expectResult(QString::fromStdString(result.value("url", "")),
                     QString::fromLatin1(pageUrl(html)), "url");
        expectTrue(result.value("truncated", false), "truncated");
    }
    // Counts the page as served, not the shorter text that the reader returns.
    state.SetBytesProcessed(state.iterations() * kPageBytes);
}

} // namespace

BENCHMARK(BM_GumboParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ExtractAgentWebText)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// Argument 0 fetches the plain text route and 1 the HTML route, in the same order for both network
// benchmarks so that their rows pair up.
BENCHMARK(BM_BareGet)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
    // Declared first, so it exists before the server and is destroyed after it.
    QCoreApplication application(argc, argv);
    testsupport::LoopbackServer loopback(testsupport::LoopbackServer::Https);
    loopback.route("/page.html", testsupport::Reply::text(200, benchPage().html, "text/html"));
    loopback.route("/page.txt", testsupport::Reply::text(200, benchPage().html, "text/plain"));
    server = &loopback;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    server = nullptr;
    return 0;
}
