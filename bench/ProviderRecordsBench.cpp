// The service record readers run on every editor keystroke and every screen build; the model
// cache is parsed and normalised for lists of a few thousand ids.
#include "core/BaseUrl.h"
#include "core/CachedModelList.h"
#include "core/ProviderConfig.h"
#include "support/Check.h"

#include <optional>

#include <benchmark/benchmark.h>

#include <utility>

static void BM_ValidateBaseUrl(benchmark::State& state) {
    // Two leading blanks and a trailing one make the call deal with surrounding space; the check
    // after the loop fails if the leading ones survive, as the result must start with the scheme.
    const QString url =
        QStringLiteral("  https://generativelanguage.googleapis.com/v1beta/openai/ ");
    // Kept outside the loop so that the last result can be checked; each assignment also frees the
    // previous one within the timed part.
    QString validated;
    for (auto _ : state) {
        validated = validateBaseUrl(url);
        benchmark::DoNotOptimize(std::as_const(validated));
    }
    expectTrue(validated.startsWith(QLatin1String("https://generativelanguage.googleapis.com/")),
               "validated address");
}
BENCHMARK(BM_ValidateBaseUrl);

static void BM_FromImportJson(benchmark::State& state) {
    const QString text = QStringLiteral(
        R"({"name": "Work", "protocol": "openai_chat", "baseUrl": "https://api.example.com/v1",
            "model": "gpt-4.1-mini", "apiKey": "sk-0123456789abcdef0123456789abcdef",
            "presetId": "openai"})");
    ProviderConfig::Imported imported;
    for (auto _ : state) {
        imported = ProviderConfig::fromImportJson(text);
        benchmark::DoNotOptimize(std::as_const(imported));
    }
    expectResult(imported.config.name, QStringLiteral("Work"), "imported name");
    expectResult(imported.apiKey, QStringLiteral("sk-0123456789abcdef0123456789abcdef"),
                 "imported key");
}
BENCHMARK(BM_FromImportJson);

// Builds ids that are all distinct although the vendors repeat every 37: with a count of 100, i =
// 0 gives vendor-0/model-100-instruct and i = 37 gives vendor-0/model-63-instruct. The falling
// number is what keeps them apart.
static QStringList modelIds(int count) {
    QStringList ids;
    for (int i = 0; i < count; ++i) {
        ids.append(QStringLiteral("vendor-%1/model-%2-instruct").arg(i % 37).arg(count - i));
    }
    return ids;
}

static void BM_NormalisedModelIds(benchmark::State& state) {
    const QStringList ids = modelIds(static_cast<int>(state.range(0)));
    QStringList normalised;
    for (auto _ : state) {
        normalised = normalisedModelIds(ids);
        benchmark::DoNotOptimize(std::as_const(normalised));
    }
    // Holds because modelIds never repeats an id; a repeated one in the input could make the sizes
    // differ.
    expectResult(normalised.size(), ids.size(), "distinct ids");
}
BENCHMARK(BM_NormalisedModelIds)->Arg(100)->Arg(5000);

static void BM_CachedModelListTryParse(benchmark::State& state) {
    const CachedModelList list{QStringLiteral("https://api.example.com/v1"), ApiProtocol::openAi,
                               modelIds(static_cast<int>(state.range(0))), 1'700'000'000'000'000};
    // The text is made once before the loop, so the timing covers reading it back and not writing
    // it.
    const QString stored = list.toJson();
    std::optional<CachedModelList> parsed;
    for (auto _ : state) {
        parsed = CachedModelList::tryParse(stored);
        benchmark::DoNotOptimize(std::as_const(parsed));
    }
    // The optional is tested before it is dereferenced, so a failed parse fails the check instead
    // of reading an empty value.
    expectTrue(parsed && parsed->models.size() == state.range(0), "parsed model ids");
}
BENCHMARK(BM_CachedModelListTryParse)->Arg(100)->Arg(5000);
