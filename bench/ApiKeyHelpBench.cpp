// The key page look-up runs on every keystroke in a service's address field, and a camera
// delivers frames many times a second while an import is under way: both must stay close to
// their bare minimum.
#include "core/ChatStore.h"
#include "core/ProviderPreset.h"
#include "provider/ApiKeyHelp.h"
#include "provider/ProviderQrScannerState.h"
#include "support/Check.h"
#include "support/FakeAppLifecycle.h"
#include "support/FakePageHost.h"
#include "support/FakeQrCodeCamera.h"

#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <utility>

namespace {

constexpr int endpointCount = 10'000;
constexpr int frameCount = 1'000;

// Five forms per preset, two of which name a preset's host: 4,000 of the 10,000 match.
QStringList mixedEndpoints() {
    QStringList endpoints;
    const std::vector<ProviderPreset>& presets = providerPresets();
    for (int i = 0; endpoints.size() < endpointCount; ++i) {
        const QString host = QUrl(presets[i % presets.size()].baseUrl).host();
        endpoints << presets[i % presets.size()].baseUrl + QStringLiteral("/chat/completions")
                  << QStringLiteral("HTTPS://") + host.toUpper() + QStringLiteral(":443/v1")
                  << QStringLiteral("http://") + host + QStringLiteral("/v1")
                  << QStringLiteral("https://u:p@") + host
                  << QStringLiteral("https://unknown-%1.example/v1").arg(i);
    }
    return endpoints;
}

void BM_BareParseAndHost(benchmark::State& state) {
    const QStringList endpoints = mixedEndpoints();
    qsizetype hosts = 0;
    for (auto _ : state) {
        hosts = 0;
        for (const QString& endpoint : endpoints) {
            const QUrl url(endpoint.trimmed(), QUrl::StrictMode);
            hosts += url.host().isEmpty() ? 0 : 1;
        }
        benchmark::DoNotOptimize(hosts);
    }
    expectResult(hosts, qsizetype(endpointCount), "hosts read");
}
BENCHMARK(BM_BareParseAndHost)->Unit(benchmark::kMillisecond);

void BM_TextApiKeyUrlForEndpoint(benchmark::State& state) {
    const QStringList endpoints = mixedEndpoints();
    int found = 0;
    for (auto _ : state) {
        found = 0;
        for (const QString& endpoint : endpoints) {
            found += textApiKeyUrlForEndpoint(endpoint) ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
    expectResult(found, 4'000, "console pages found");
}
BENCHMARK(BM_TextApiKeyUrlForEndpoint)->Unit(benchmark::kMillisecond);

// The same frame delivered to a slot that does nothing.
void BM_FramesToAnEmptySlot(benchmark::State& state) {
    FakeQrCodeCamera camera;
    QObject receiver;
    int calls = 0;
    QObject::connect(&camera, &QrCodeCamera::detected, &receiver,
                     [&calls](const QList<QrCode>&) { ++calls; });
    for (auto _ : state) {
        for (int i = 0; i < frameCount; ++i) {
            camera.frame({QStringLiteral("sk-frame")});
        }
    }
    expectResult(calls, int(state.iterations()) * frameCount, "frames delivered");
}
BENCHMARK(BM_FramesToAnEmptySlot);

// Frames while an import waits for the camera to stop: every one is dropped at once.
void BM_FramesWhileBusy(benchmark::State& state) {
    QTemporaryDir folder;
    ChatStore store(folder.path());
    FakeQrCodeCamera camera;
    FakePageHost host;
    FakeAppLifecycle lifecycle;
    ProviderQrScannerState scanner(ProviderQrScanMode::apiKey, camera, store, host, lifecycle);
    camera.holdStops = true;
    camera.frame({QStringLiteral("sk-first")});
    expectTrue(scanner.busy(), "busy after the first code");
    for (auto _ : state) {
        for (int i = 0; i < frameCount; ++i) {
            camera.frame({QStringLiteral("sk-frame")});
        }
    }
    expectResult(camera.stops, 1, "imports started");
    expectTrue(camera.releaseStop() && host.closedWith.size() == 1, "the first code closed");
}
BENCHMARK(BM_FramesWhileBusy);

} // namespace
