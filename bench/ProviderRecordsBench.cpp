// The service record readers run on every editor keystroke and every screen build; the model
// cache is parsed and normalised for lists of a few thousand ids.
#include "core/BaseUrl.h"
#include "core/CachedModelList.h"
#include "core/ProviderConfig.h"

#include <benchmark/benchmark.h>

static void BM_ValidateBaseUrl(benchmark::State& state) {
    const QString url =
        QStringLiteral("  https://generativelanguage.googleapis.com/v1beta/openai/ ");
    for (auto _ : state) {
        benchmark::DoNotOptimize(validateBaseUrl(url));
    }
}
BENCHMARK(BM_ValidateBaseUrl);

static void BM_FromImportJson(benchmark::State& state) {
    const QString text = QStringLiteral(
        R"({"name": "Work", "protocol": "openai_chat", "baseUrl": "https://api.example.com/v1",
            "model": "gpt-4.1-mini", "apiKey": "sk-0123456789abcdef0123456789abcdef",
            "presetId": "openai"})");
    for (auto _ : state) {
        benchmark::DoNotOptimize(ProviderConfig::fromImportJson(text));
    }
}
BENCHMARK(BM_FromImportJson);

static QStringList modelIds(int count) {
    QStringList ids;
    for (int i = 0; i < count; ++i) {
        ids.append(QStringLiteral("vendor-%1/model-%2-instruct").arg(i % 37).arg(count - i));
    }
    return ids;
}

static void BM_NormalisedModelIds(benchmark::State& state) {
    const QStringList ids = modelIds(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(normalisedModelIds(ids));
    }
}
BENCHMARK(BM_NormalisedModelIds)->Arg(100)->Arg(5000);

static void BM_CachedModelListTryParse(benchmark::State& state) {
    const CachedModelList list{QStringLiteral("https://api.example.com/v1"), ApiProtocol::openAi,
                               modelIds(static_cast<int>(state.range(0))), 1'700'000'000'000'000};
    const QString stored = list.toJson();
    for (auto _ : state) {
        benchmark::DoNotOptimize(CachedModelList::tryParse(stored));
    }
}
BENCHMARK(BM_CachedModelListTryParse)->Arg(100)->Arg(5000);
