// The model lists: grouping by prefix at two sizes, one search keystroke in the catalog against
// a bare filter, opening the model switch page from a cached list in a real SQLite file against
// the bare read and grouping, and painting service badges against drawing ready pixmaps.
#include "chat/ModelCatalogState.h"
#include "chat/ModelGroup.h"
#include "chat/widgets/ChatModelSelector.h"
#include "chat/widgets/ModelCatalog.h"
#include "core/AppPaths.h"
#include "core/ProviderPreset.h"
#include "provider/widgets/ProviderBadge.h"
#include "support/Check.h"
#include "support/TempChatStore.h"
#include "support/TestStorefront.h"
#include "support/ViewBenchMain.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Ids as services list them: vendor paths, dashed families, and a few bare names.
QStringList realisticIds(int count) {
    static const char* const families[] = {
        "openai/gpt-4o", "anthropic/claude-3", "meta-llama/llama-3", "gpt-4.1", "qwen2.5-coder",
        "deepseek-r1",   "mistral-large",      "google/gemma-2",     "o3",      "glm-4"};
    QStringList ids;
    ids.reserve(count);
    // The running number makes each id distinct, and the "-v" before it puts the text of both
    // search queries into every id. Number 12 becomes "meta-llama/llama-3-v12".
    for (int i = 0; i < count; ++i) {
        ids.append(QString::fromLatin1(families[i % 10]) + QStringLiteral("-v") +
                   QString::number(i));
    }
    return ids;
}

void groupModels(benchmark::State& state) {
    const QStringList ids = realisticIds(int(state.range(0)));
    std::optional<std::vector<ModelGroup>> groups;
    for (auto _ : state) {
        groups = groupModelsByPrefix(ids);
        benchmark::DoNotOptimize(groups);
    }
    expectTrue(groups.has_value(), "grouped");
    // The group sizes have to add up to the number of ids: an id left out would make the sum too
    // small, one put into two groups too large.
    qsizetype total = 0;
    for (const ModelGroup& group : *groups) {
        total += group.models.size();
    }
    expectResult(total, ids.size(), "every id in a group");
    state.SetItemsProcessed(state.iterations() * ids.size());
}
BENCHMARK(groupModels)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

constexpr int searchIds = 50'000;

// Two queries that every id matches, so each keystroke filters the whole list.
const QString queries[] = {QStringLiteral("-V"), QStringLiteral("v")};

void bareSearch(benchmark::State& state) {
    QStringList lowered = realisticIds(searchIds);
    // Lowered before the loop, so an iteration pays only for lowering the query, testing each id
    // and collecting the matches.
    for (QString& id : lowered) {
        id = id.toLower();
    }
    QStringList matches;
    int turn = 0;
    for (auto _ : state) {
        // The queries alternate, so no iteration repeats the one before it. "-V" matches only
        // because it is lowered here as the ids were above.
        const QString q = queries[turn++ % 2].toLower();
        matches.clear();
        for (const QString& id : lowered) {
            if (id.contains(q)) {
                matches.append(id);
            }
        }
        benchmark::DoNotOptimize(matches);
    }
    expectResult(matches.size(), qsizetype(searchIds), "bare matches");
}
BENCHMARK(bareSearch)->Unit(benchmark::kMillisecond);

void catalogSearch(benchmark::State& state) {
    ModelCatalog catalog(realisticIds(searchIds), {}, {});
    int turn = 0;
    for (auto _ : state) {
        // Alternates the queries as bareSearch does, so that each call brings a changed query.
        catalog.setQuery(queries[turn++ % 2]);
        benchmark::DoNotOptimize(catalog.state()->rowCount());
    }
    // Row 0 is the header, and its one text argument is the count of all matches, "50000", even
    // though far fewer ids become rows.
    const QStringList header =
        catalog.state()->index(0).data(ModelCatalogState::textArgsRole).toStringList();
    expectResult(header, QStringList{QString::number(searchIds)}, "matches counted");
    // The header, 100 ids and the footer: rows past 100 are never built.
    expectResult(catalog.state()->rowCount(), 102, "rows built");
}
BENCHMARK(catalogSearch)->Unit(benchmark::kMillisecond);

constexpr int cachedIds = 20'000;

struct CachedStore {
    TempChatStore temp;
    ProviderConfig provider{7,
                            QStringLiteral("Seven"),
                            QStringLiteral("https://api.example.com/v1"),
                            QStringLiteral("gpt-4.1"),
                            ApiProtocol::openAi,
                            std::nullopt};
    // Awaited, so the whole list is in the store before a benchmark starts its loop. Both
    // benchmarks look it up with this same provider.
    CachedStore() { await(temp.store->saveModelCache(provider, realisticIds(cachedIds))); }
};

void bareCacheReadAndGroup(benchmark::State& state) {
    CachedStore cached;
    std::optional<std::vector<ModelGroup>> groups;
    for (auto _ : state) {
        // The read and the grouping are the work openSelector also needs before it can show its
        // rows, here without a page around them.
        const std::optional<CachedModelList> list =
            await(cached.temp.store->cachedModels(cached.provider));
        groups = groupModelsByPrefix(list->models);
        benchmark::DoNotOptimize(groups);
    }
    expectTrue(groups.has_value(), "grouped cache");
}
BENCHMARK(bareCacheReadAndGroup)->Unit(benchmark::kMillisecond);

void openSelector(benchmark::State& state) {
    // Declared outside the loop, like the storefront and the clock, so that it outlives each page:
    // the cachedModels callback holds it by reference.
    CachedStore cached;
    TestStorefront storefront;
    ManualClock clock;
    // The detail frame of a desktop window of 1200 x 800.
    QImage frame(920, 800, QImage::Format_ARGB32_Premultiplied);
    int rows = 0;
    for (auto _ : state) {
        ChatModelSelectorOptions options;
        options.providers = {cached.provider};
        // The loader answers with an empty list, so the ids the page shows can come only from the
        // cache.
        options.loadModels = [](ProviderConfig) -> QCoro::Task<QStringList> { co_return {}; };
        options.cachedModels = [&cached](ProviderConfig config) {
            return cached.temp.store->cachedModels(std::move(config));
        };
        ChatModelSelector page(std::move(options), storefront.policy, clock);
        page.resize(frame.size());
        // Woken by the store's answer, as the bare read's wait is.
        while (page.catalog()->state()->rowCount() <= 2) {
            // Sleeps until an event arrives instead of spinning. The header and the footer alone
            // make two rows, so a third means that the cached groups have arrived.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        // Draws the page into the image without showing a window, so the time covers layout and
        // painting but no window system.
        page.render(&frame);
        rows = page.catalog()->state()->rowCount();
    }
    // The header, the ten families and the footer.
    expectResult(rows, 12, "grouped catalog shown");
}
BENCHMARK(openSelector)->Unit(benchmark::kMillisecond);

constexpr int badgeCount = 1000;
constexpr int badgeSize = 17;

struct BadgeSet {
    std::vector<QString> names;
    std::vector<std::optional<QString>> presets;
    BadgeSet() {
        const auto& all = providerPresets();
        for (int i = 0; i < badgeCount; ++i) {
            // The nineteen presets and as many letters, in turn.
            if (i % 2 == 0) {
                names.push_back(QStringLiteral("Service"));
                // Half the index walks through the presets and wraps round at their end: with
                // nineteen of them, badges 0 and 38 both get the first. Names and presets grow
                // together, so one index serves both.
                presets.push_back(all[std::size_t(i / 2) % all.size()].id);
            } else {
                // Odd badges have no preset, and their first letters run from A to S: badge 1 is
                // "Aervice", badge 37 "Service", and badge 39 starts again at A.
                names.push_back(QString(QChar(u'A' + (i / 2) % 19)) + QStringLiteral("ervice"));
                presets.push_back(std::nullopt);
            }
        }
    }
};

// Each badge's paint step, as its paintEvent takes it: the look checked, its pixmap drawn.
void paintBadges(benchmark::State& state) {
    const BadgeSet set;
    // Set before the badges are made, since pixmapFor is given no palette. It is the palette
    // paintCachedPixmaps passes to render, so both benchmarks draw the same look.
    IosColors::setCurrent(IosColors::resolve(PaletteSkin::blue, false));
    std::vector<std::unique_ptr<ProviderBadge>> badges;
    for (int i = 0; i < badgeCount; ++i) {
        badges.push_back(std::make_unique<ProviderBadge>(set.names[std::size_t(i)],
                                                         set.presets[std::size_t(i)], badgeSize));
    }
    QImage canvas(1000, 1000, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&canvas);
        for (int i = 0; i < badgeCount; ++i) {
            // Fifty badges to a row in cells of 20 pixels, so badges of 17 never overlap: badge 57
            // lands at x 140, y 20. The thousand fill 20 rows, the top 400 pixels of the canvas.
            painter.drawPixmap((i % 50) * 20, (i / 50) * 20, badges[std::size_t(i)]->pixmapFor(1));
        }
    }
    // Badge 0 has a preset and badge 1 has none, so this confirms that the loop drew both kinds.
    expectTrue(badges.front()->showsIcon() && !badges[1]->showsIcon(), "icons and letters");
    expectResult(badges.front()->pixmapFor(1).size(), QSize(badgeSize, badgeSize), "badge size");
}
BENCHMARK(paintBadges)->Unit(benchmark::kMicrosecond);

void paintCachedPixmaps(benchmark::State& state) {
    const BadgeSet set;
    // Passed to render directly, so this benchmark does not depend on the current palette that
    // paintBadges sets.
    const IosPalette palette = IosColors::resolve(PaletteSkin::blue, false);
    std::vector<QPixmap> ready;
    ready.reserve(badgeCount);
    for (int i = 0; i < badgeCount; ++i) {
        // Copies of their own, as a view would keep them.
        ready.push_back(ProviderBadge::render(set.names[std::size_t(i)],
                                              set.presets[std::size_t(i)], badgeSize, 1, palette)
                            .copy());
    }
    QImage canvas(1000, 1000, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // A painter for each iteration, as in paintBadges, so its setup and end weigh equally on
        // both.
        QPainter painter(&canvas);
        for (int i = 0; i < badgeCount; ++i) {
            // The same grid and canvas as in paintBadges, so the difference between the two times
            // is the cost of asking each badge for its pixmap.
            painter.drawPixmap((i % 50) * 20, (i / 50) * 20, ready[std::size_t(i)]);
        }
    }
    expectResult(ready.front().size(), QSize(badgeSize, badgeSize), "badge size");
}
BENCHMARK(paintCachedPixmaps)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return runViewBenchmarks(argc, argv);
}
