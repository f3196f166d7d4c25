// The speech model catalog against the bare work it cannot avoid: a 1 MiB model list of 20,000
// ids fetched over loopback against reading the same body with the HTTP client, parsing it with
// nlohmann and filtering it in a plain loop; and one keystroke in the picker over 20,000 server
// ids against a bare lower-cased substring filter over the same ids and labels.
#include "platform/http/HttpClient.h"
#include "support/Check.h"
#include "support/Drive.h"
#include "support/FakePageHost.h"
#include "support/LoopbackServer.h"
#include "support/TestStorefront.h"
#include "voice/VoiceCatalogClient.h"
#include "voice/VoiceCatalogPickerState.h"

#include <QCoreApplication>

#include <QCoroTask>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

// Serialized, an even entry takes 47 bytes with its comma and an odd one 48, so the whole body
// comes to about 950,000 bytes.
constexpr int kListedIds = 20'000;
constexpr int kKeptIds = kListedIds / 2; // every other id is a speech model

// Benchmark functions receive only their State, so the fixtures reach them through these
// non-owning pointers. main sets both before the run and clears them afterwards.
testsupport::LoopbackServer* server = nullptr;
TestStorefront* storefront = nullptr;

// The parity of i picks the family: 4 gives "gpt-tts-voice-000004" and 7 gives
// "gpt-chat-model-000007". Padding to six digits makes text order equal numeric order within a
// family, so listedId(0) is the first speech id after sorting, which checkIds relies on.
QString listedId(int i) {
    return (i % 2 == 0 ? QStringLiteral("gpt-tts-voice-") : QStringLiteral("gpt-chat-model-")) +
           QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0'));
}

// The body is built on the first call and then shared by reference, so later calls cost nothing
// but the access.
const QByteArray& modelList() {
    static const QByteArray body = [] {
        QByteArray all = R"({"object":"list","data":[)";
        for (int i = 0; i < kListedIds; ++i) {
            // The comma goes before every entry but the first, which keeps the array valid JSON
            // without trimming the end.
            all += (i == 0 ? "" : ",") + QByteArray(R"({"id":")") + listedId(i).toLatin1() +
                   R"(","object":"model"})";
        }
        return all + "]}";
    }();
    return body;
}

// Both fetch benchmarks pass through this check, so a filter that keeps chat models or loses the
// order fails instead of giving a meaningless time.
void checkIds(qsizetype count, const QString& first) {
    expectResult(count, qsizetype(kKeptIds), "speech ids kept");
    expectResult(first, listedId(0), "first id");
}

// The coroutine keeps only a reference to the client, which must outlive it. The caller's drive()
// runs the task to its end while the client is still in scope.
QCoro::Task<QStringList> bareFetch(http::HttpClient& client) {
    http::HttpRequest request;
    request.url = server->url("/v1/models");
    // The body limit is the catalog client's own, so both reads work under the same cap.
    request.maxBodyBytes = VoiceCatalogClient::maxBodyBytes;
    http::HttpStream stream = client.send(std::move(request));
    co_await stream.head();
    const QByteArray body = co_await stream.readAll();
    // A malformed body makes parse() throw, and at() throws on a missing key, so a bad reply ends
    // the task with an exception rather than an empty list.
    const nlohmann::json root = nlohmann::json::parse(body.begin(), body.end());
    QStringList ids;
    for (const nlohmann::json& item : root.at("data")) {
        const QString id = QString::fromStdString(item.at("id").get<std::string>()).trimmed();
        // Of ids 0 to 3, only 0 and 2 contain "tts", so half of the list survives.
        if (id.toLower().contains(QLatin1String("tts"))) {
            ids.append(id);
        }
    }
    std::sort(ids.begin(), ids.end());
    co_return ids;
}

void BM_BareModelListFetch(benchmark::State& state) {
    // Besides checking the cap, this call builds the shared body before the timed loop starts.
    expectTrue(modelList().size() <= VoiceCatalogClient::maxBodyBytes, "list within the cap");
    for (auto _ : state) {
        // One reply is queued for the one request each iteration makes. The client is created and
        // destroyed inside the loop, so its setup and teardown are timed here as they are for the
        // catalog client.
        server->enqueue(testsupport::Reply::json(200, modelList()));
        http::HttpClient client;
        const QStringList ids = drive(bareFetch(client));
        checkIds(ids.size(), ids.front());
    }
}

void BM_CatalogFetchModels(benchmark::State& state) {
    for (auto _ : state) {
        server->enqueue(testsupport::Reply::json(200, modelList()));
        VoiceCatalogClient client({.storefront = storefront->policy});
        // The client gets the base address ending in /v1, while the bare fetch names /v1/models
        // itself.
        const QList<VoiceCatalogOption> options =
            drive(client.fetchModels(QStringLiteral("key"), QString::fromLatin1(server->url("/v1")),
                                     VoiceCatalogKind::tts, VoiceProtocol::openAi));
        client.close();
        checkIds(options.size(), options.front().id);
    }
}

constexpr int kServerIds = 20'000;

// Every fourth id carries a label, 5,000 in all, and the rest have none. The label does not
// contain "gpt", so the queries match through the ids alone.
QList<VoiceCatalogOption> serverOptions() {
    QList<VoiceCatalogOption> options;
    for (int i = 0; i < kServerIds; ++i) {
        options.append({listedId(i), i % 4 == 0 ? std::optional<QString>(
                                                      QStringLiteral("i18n.chinese_female_voice"))
                                                : std::nullopt});
    }
    return options;
}

// Two queries that every id matches, so each keystroke filters the whole list.
const QString queries[] = {QStringLiteral("GPT-"), QStringLiteral("gpt")};

void BM_BareKeystrokeFilter(benchmark::State& state) {
    // Ids and labels are lower-cased once, ahead of the loop, so an iteration pays only for
    // preparing the query and searching.
    std::vector<std::pair<QString, QString>> lowered;
    for (const VoiceCatalogOption& option : serverOptions()) {
        // A missing label becomes an empty string, which cannot contain a non-empty query.
        lowered.emplace_back(option.id.toLower(), option.label.value_or(QString()).toLower());
    }
    std::vector<qsizetype> matches;
    int turn = 0;
    for (auto _ : state) {
        // Turns 0, 1, 2 give "gpt-", "gpt", "gpt-", so two keystrokes in a row never carry the
        // same text.
        const QString query = queries[turn++ % 2].trimmed().toLower();
        // clear() keeps the vector's capacity, so the buffer grown in the first iteration is
        // reused.
        matches.clear();
        for (std::size_t i = 0; i < lowered.size(); ++i) {
            // Every id contains both queries, so the test stops at the id and the label is not
            // searched.
            if (lowered[i].first.contains(query) || lowered[i].second.contains(query)) {
                matches.push_back(qsizetype(i));
            }
        }
        benchmark::DoNotOptimize(matches.data());
    }
    expectResult(matches.size(), std::size_t(kServerIds), "bare matches");
    expectResult(lowered[std::size_t(matches.front())].first, listedId(0), "bare first id");
}

void BM_PickerKeystroke(benchmark::State& state) {
    // The host is declared before the picker that is given it, so it is destroyed after the
    // picker.
    FakePageHost host;
    VoiceCatalogPickerRequest request;
    request.examples = voiceCatalogExamples(VoiceProtocol::openAi, VoiceCatalogKind::tts, {});
    request.loadOptions = []() -> QCoro::Task<QList<VoiceCatalogOption>> {
        co_return serverOptions();
    };
    VoiceCatalogPickerState picker(
        std::move(request), host,
        [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
    picker.refresh();
    // The loop waits for the load to finish, so the timed part holds only setting the query and
    // counting the rows.
    while (picker.loading()) {
        QCoreApplication::processEvents();
    }
    int turn = 0;
    for (auto _ : state) {
        picker.setQuery(queries[turn++ % 2]);
        benchmark::DoNotOptimize(picker.rowCount());
    }
    // The server's header, ids and note, the examples' header, its one gpt id and note, and the
    // manual row.
    expectResult(picker.rowCount(), kServerIds + 2 + 3 + 1, "rows listed");
    // Row 0 is the server's header, so the first id stands at row 1.
    expectResult(picker.index(1).data(VoiceCatalogPickerState::optionIdRole).toString(),
                 listedId(0), "first server id");
}

} // namespace

// An iteration here is measured in milliseconds, so the two-second minimum gathers enough of them
// for a steadier mean.
BENCHMARK(BM_BareModelListFetch)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CatalogFetchModels)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareKeystrokeFilter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PickerKeystroke)->Unit(benchmark::kMicrosecond);

// The application object comes first because the server and the clients need its event loop.
// Locals are destroyed in reverse order, so it also goes last, and the two pointers are cleared
// while their targets still exist.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    testsupport::LoopbackServer loopback;
    TestStorefront policy;
    server = &loopback;
    storefront = &policy;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    server = nullptr;
    storefront = nullptr;
    return 0;
}
