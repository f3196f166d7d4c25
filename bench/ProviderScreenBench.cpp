// The model services page with 200 stored services, from building it to the laid-out page,
// against a bare read through the SQLite C API and the same rows and badges; the prompts page with
// 2,000 per-model prompts of 8 KB against the three bare reads and the same rows with the same
// previews; and the preview of a 1 MB prompt against collapsing its white space. The pages' CPU
// column is the whole process's, the store's thread included.
#include "core/ApiProtocol.h"
#include "core/ChatStore.h"
#include "core/SettingsKeys.h"
#include "core/Text.h"
#include "i18n/I18n.h"
#include "provider/ProviderScreenState.h"
#include "provider/widgets/ProviderBadge.h"
#include "provider/widgets/ProviderScreen.h"
#include "settings/PromptSettingsScreenState.h"
#include "settings/SettingsPreview.h"
#include "settings/widgets/PromptSettingsScreen.h"
#include "settings/widgets/SettingsPageFrame.h"
#include "support/BareSqlite.h"
#include "support/Check.h"
#include "support/Drive.h"
#include "support/FakePageHost.h"
#include "support/FakeSecretStore.h"
#include "support/SideCost.h"
#include "support/TempChatStore.h"
#include "support/TestStorefront.h"
#include "support/ViewBenchMain.h"
#include "ui/IosKit.h"

#include <QCoreApplication>
#include <QImage>
#include <QScrollArea>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <vector>

namespace {

constexpr int serviceCount = 200;
constexpr int promptCount = 2000;
// Counted in UTF-16 units. The prompts are filled with an ASCII letter, so 8,192 units are also
// 8,192 bytes as UTF-8.
constexpr qsizetype promptUnits = 8 * 1024;
const QSize window(1100, 760);

// Each bare side's cost in this run, which its page is reported against.
SideCost bareServicesCost, barePromptsCost;

SettingsPageParts partsOver(ChatStore& store) {
    return {store,
            [](QWidget*) { return std::unique_ptr<PageHost>(std::make_unique<FakePageHost>()); }};
}

// Fills a temporary store before any timing starts. In the bare benchmark it is declared ahead of
// BarePageReads, so the second connection is closed before the store and its file go away.
struct StoredServices {
    TempChatStore temp;
    StoredServices() {
        temp.store->setSecretStore(std::make_shared<FakeSecretStore>());
        const auto& presets = providerPresets();
        for (int i = 0; i < serviceCount; ++i) {
            // The presets are reused in turn when there are fewer than 200. The two remainders
            // below give a mix that repeats every six services: 0 has its own address and a preset
            // id, 2 and 4 have the preset's address and id, 1 and 5 have just its address, and 3
            // has neither.
            const ProviderPreset& preset = presets[std::size_t(i) % presets.size()];
            // Every other one carries its preset id; the rest show a letter or match by address.
            ProviderConfig config{0,
                                  QStringLiteral("Service %1").arg(i),
                                  i % 3 == 0 ? QStringLiteral("https://s%1.example/v1").arg(i)
                                             : preset.baseUrl,
                                  QStringLiteral("model-%1").arg(i),
                                  preset.protocol,
                                  i % 2 == 0 ? std::optional<QString>(preset.id) : std::nullopt};
            // Each save is awaited before the next one starts, so all rows are stored by the time
            // the constructor returns and a reader opens the file.
            await(temp.store->saveProvider(config, QStringLiteral("sk")));
        }
    }
};

// A section of rows in a scrolling column at the window's size, rendered once.
void layOut(QWidget& page, QImage& frame) {
    // The page is never shown, so nothing else would give it a size. It has to match the frame,
    // which the callers create at the window's size, before render lays the page out and paints
    // it.
    page.resize(window);
    page.render(&frame);
}

// The column a bare page puts its rows in: Qt's scroll area over them, as a settings page has,
// so that only the rows in view are painted.
QVBoxLayout* scrolledColumn(QWidget& page) {
    // Everything made here hangs off the page through Qt parents, so destroying the page at the
    // end of an iteration deletes the scroll area, the content and the rows added later.
    auto* outer = new QVBoxLayout(&page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(&page);
    scroll->setFrameShape(QFrame::NoFrame);
    // Rows are added after setWidget, so the content must be resized with its layout; without this
    // it would keep its own size and the rows would not fill the viewport's width.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    return column;
}

// The two pages' reads as the store's statements through the SQLite C API, each row copied out
// into the values the rows show.
class BarePageReads {
public:
    // Opens a connection of its own beside the store's. Without the create flag a wrong path is an
    // error, not a new empty database. The three statements are prepared once here and reused by
    // each iteration, so preparing them is not part of the measured reads.
    explicit BarePageReads(const QString& path) {
        bareSqlite::check(
            sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE, nullptr), db_);
        prepare(global_, "SELECT value FROM settings WHERE key = ? LIMIT 1");
        prepare(providers_, "SELECT id, name, base_url, model, protocol, preset_id FROM providers "
                            "ORDER BY id DESC");
        prepare(prompts_,
                "SELECT provider_id, model, prompt FROM model_prompts ORDER BY provider_id, model");
    }
    // Statements are finalized before the connection is closed, since close_v2 keeps a connection
    // alive while statements on it remain.
    ~BarePageReads() {
        for (sqlite3_stmt* statement : {global_, providers_, prompts_}) {
            sqlite3_finalize(statement);
        }
        sqlite3_close_v2(db_);
    }
    // A copy would hold the same handles and finalize and close them a second time.
    BarePageReads(const BarePageReads&) = delete;
    BarePageReads& operator=(const BarePageReads&) = delete;

    struct Prompt {
        qint64 providerId = 0;
        QString model, prompt;
    };
    // Returns a null string when the setting has no row.
    QString global() {
        const QByteArray key = QString(settingsKeys::globalPrompt).toUtf8();
        // SQLITE_STATIC means SQLite keeps the pointer and makes no copy, so the key must outlive
        // the step. The binding survives the reset but the bytes do not outlive this call, which
        // is why each call binds again before stepping.
        sqlite3_bind_text(global_, 1, key.constData(), int(key.size()), SQLITE_STATIC);
        QString value;
        if (sqlite3_step(global_) == SQLITE_ROW) {
            value = column(global_, 0);
        }
        sqlite3_reset(global_);
        return value;
    }
    std::vector<ProviderConfig> services() {
        std::vector<ProviderConfig> services;
        while (sqlite3_step(providers_) == SQLITE_ROW) {
            // The values follow the column order of the SELECT, so the two must change together. A
            // NULL preset id stays an absent optional and does not become an empty string, and its
            // type is asked before its text is read because reading may convert the value.
            services.push_back({sqlite3_column_int64(providers_, 0), column(providers_, 1),
                                column(providers_, 2), column(providers_, 3),
                                apiProtocol::parse(column(providers_, 4)),
                                sqlite3_column_type(providers_, 5) == SQLITE_NULL
                                    ? std::nullopt
                                    : std::optional<QString>(column(providers_, 5))});
        }
        // Rewinds the statement for the next call and ends its read, which would otherwise stay
        // open on the file between iterations.
        sqlite3_reset(providers_);
        return services;
    }
    // Steps the same statement as services(), so the two cannot be interleaved; each runs it to
    // the end and resets it. The other four columns are selected but not copied.
    QHash<qint64, QString> serviceNames() {
        QHash<qint64, QString> names;
        while (sqlite3_step(providers_) == SQLITE_ROW) {
            names.insert(sqlite3_column_int64(providers_, 0), column(providers_, 1));
        }
        sqlite3_reset(providers_);
        return names;
    }
    std::vector<Prompt> prompts() {
        std::vector<Prompt> rows;
        while (sqlite3_step(prompts_) == SQLITE_ROW) {
            rows.push_back(
                {sqlite3_column_int64(prompts_, 0), column(prompts_, 1), column(prompts_, 2)});
        }
        sqlite3_reset(prompts_);
        return rows;
    }

private:
    // Takes the handle by reference so that the member itself is filled. The persistent flag tells
    // SQLite that the statement will be kept and reused for long.
    void prepare(sqlite3_stmt*& statement, const char* sql) {
        bareSqlite::check(
            sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr), db_);
    }
    // Copies the text at once because SQLite's pointer lasts only until the next step or reset.
    // The explicit length spares a search for the terminator, and a NULL column comes out as a
    // null string.
    static QString column(sqlite3_stmt* row, int index) {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(row, index)),
                                 sqlite3_column_bytes(row, index));
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* global_ = nullptr;
    sqlite3_stmt* providers_ = nullptr;
    sqlite3_stmt* prompts_ = nullptr;
};

void bareServiceRows(benchmark::State& state) {
    StoredServices stored;
    BarePageReads reads(stored.temp.databasePath());
    QImage frame(window, QImage::Format_ARGB32_Premultiplied);
    int rows = 0;
    SideCost cost;
    for (auto _ : state) {
        // Declared before the page, so it is destroyed after it: tearing down the widgets falls
        // within the stretch as well as the reads and the painting.
        const SideCost::Stretch stretch(cost);
        // As on the prompts page, the events the last page posted are delivered.
        QCoreApplication::sendPostedEvents();
        const std::vector<ProviderConfig> services = reads.services();
        QWidget page;
        QVBoxLayout* column = scrolledColumn(page);
        auto* section = new IosSection(QStringLiteral("i18n.my_services"));
        for (const ProviderConfig& service : services) {
            // Looked up per service as part of the measured work; with no match the badge gets the
            // name alone.
            const std::optional<ProviderPreset> preset = presetForProvider(service);
            section->addChild(new IosRow({
                .title = service.name,
                .subtitle = service.model + QStringLiteral(" \u00B7 ") +
                            T(apiProtocol::label(service.protocol)),
                .leading = new ProviderBadge(
                    service.name, preset ? std::optional<QString>(preset->id) : std::nullopt, 30),
                .onTap = [] {},
            }));
        }
        // Adding the section to the column gives it a parent inside the page, so the page's
        // destructor deletes it with its rows.
        column->addWidget(section);
        layOut(page, frame);
        rows = int(services.size());
    }
    expectResult(rows, serviceCount, "bare rows");
    // The library may call this function several times while it settles on an iteration count;
    // each call starts from a new cost and overwrites the last, so the final run's figure stays.
    bareServicesCost = cost;
}
// Benchmarks run in the order they are registered, so this one must stand before servicesScreen,
// which reads bareServicesCost.
BENCHMARK(bareServiceRows)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void servicesScreen(benchmark::State& state) {
    StoredServices stored;
    TestStorefront storefront;
    QImage frame(window, QImage::Format_ARGB32_Premultiplied);
    std::size_t rows = 0;
    SideCost cost;
    for (auto _ : state) {
        const SideCost::Stretch stretch(cost);
        ProviderScreen page(partsOver(*stored.temp.store), storefront.policy);
        // The load is driven to its end before the layout; a page rendered earlier would be
        // measured without its services.
        drive(page.state().load());
        layOut(page, frame);
        rows = page.state().providers().size();
    }
    expectResult(rows, std::size_t(serviceCount), "services shown");
    cost.report(state, "page", bareServicesCost);
}
BENCHMARK(servicesScreen)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// One service owns all 2,000 prompts, so the bare side's name table has a single entry.
struct StoredPrompts {
    TempChatStore temp;
    StoredPrompts() {
        temp.store->setSecretStore(std::make_shared<FakeSecretStore>());
        const ProviderConfig config{0,
                                    QStringLiteral("One"),
                                    QStringLiteral("https://a.example/v1"),
                                    QStringLiteral("m"),
                                    ApiProtocol::openAi,
                                    std::nullopt};
        // The config goes in with id 0, and the id that the save returns is the one the prompts
        // are stored under.
        const qint64 id = await(temp.store->saveProvider(config, QStringLiteral("sk")));
        await(temp.store->saveGlobalPrompt(QStringLiteral("Be brief.")));
        const QString text = QString(promptUnits, QLatin1Char('w'));
        for (int i = 0; i < promptCount; ++i) {
            // The number is padded to four digits so that the order by model is also the numeric
            // order: model-0002 comes before model-0010, where unpadded text would put model-10
            // first.
            await(temp.store->saveModelPrompt(
                id, QStringLiteral("model-%1").arg(i, 4, 10, QLatin1Char('0')), text));
        }
    }
};

void barePromptRows(benchmark::State& state) {
    StoredPrompts stored;
    BarePageReads reads(stored.temp.databasePath());
    QImage frame(window, QImage::Format_ARGB32_Premultiplied);
    std::size_t rows = 0;
    SideCost cost;
    for (auto _ : state) {
        const SideCost::Stretch stretch(cost);
        // The page's reads wait in the event loop, which delivers the events the last page
        // posted; without it they pile up and every widget's removal searches them all.
        QCoreApplication::sendPostedEvents();
        const QString global = reads.global();
        // Names are read into a table once, so each of the 2,000 rows finds its service by a hash
        // lookup and needs no query of its own.
        const QHash<qint64, QString> names = reads.serviceNames();
        const std::vector<BarePageReads::Prompt> prompts = reads.prompts();
        // The rows the page shows: each prompt's service and the preview of its text.
        QWidget page;
        QVBoxLayout* column = scrolledColumn(page);
        auto* globalSection = new IosSection(QStringLiteral("i18n.global"));
        globalSection->addChild(new IosRow({.title = QStringLiteral("i18n.global_prompt"),
                                            .trailing = rowValue(settingsPreview(global))}));
        column->addWidget(globalSection);
        auto* section = new IosSection(QStringLiteral("i18n.per_model"));
        for (const BarePageReads::Prompt& prompt : prompts) {
            // The preview is taken from the full 8 KB text that was read, so copying that text out
            // of SQLite counts towards the bare side too.
            const QString value = names.value(prompt.providerId) + QStringLiteral(" \u00B7 ") +
                                  settingsPreview(prompt.prompt);
            section->addChild(new IosRow({.title = prompt.model, .trailing = rowValue(value)}));
        }
        section->addChild(new IosRow({.title = QStringLiteral("i18n.add_model_prompt")}));
        column->addWidget(section);
        layOut(page, frame);
        // Counts prompts and names together, so one figure checks both reads: 2,000 prompts and
        // one service give the 2,001 expected after the loop.
        rows = prompts.size() + std::size_t(names.size());
        expectTrue(global == QStringLiteral("Be brief."), "the global prompt read bare");
    }
    expectResult(rows, std::size_t(promptCount + 1), "bare prompt rows");
    // Left for promptsScreen, which is registered later and reports its own cost against this one.
    barePromptsCost = cost;
}
// Long enough that the first, cold iteration of each side does not decide its figure.
BENCHMARK(barePromptRows)->Unit(benchmark::kMillisecond)->MinTime(3.0)->MeasureProcessCPUTime();

void promptsScreen(benchmark::State& state) {
    StoredPrompts stored;
    QImage frame(window, QImage::Format_ARGB32_Premultiplied);
    std::size_t rows = 0;
    SideCost cost;
    for (auto _ : state) {
        const SideCost::Stretch stretch(cost);
        PromptSettingsScreen page(partsOver(*stored.temp.store));
        // As on the services page, the rows have to be loaded before the page is laid out, and the
        // count taken below comes from the state that this load filled.
        drive(page.state().load());
        layOut(page, frame);
        rows = page.state().modelPrompts().size();
    }
    expectResult(rows, std::size_t(promptCount), "prompts shown");
    cost.report(state, "page", barePromptsCost);
}
BENCHMARK(promptsScreen)->Unit(benchmark::kMillisecond)->MinTime(3.0)->MeasureProcessCPUTime();

// Appends whole 51-unit pieces until the size reaches 1,048,576, so it overshoots slightly: 20,561
// pieces make 1,048,611 units. Each piece holds a line break run, a run of blanks and a tab.
QString megabytePrompt() {
    QString text;
    while (text.size() < 1024 * 1024) {
        text += QStringLiteral("A line of a long prompt,\n\n  with   runs of blanks.\t");
    }
    return text;
}

void collapseMegabyte(benchmark::State& state) {
    const QString text = megabytePrompt();
    qsizetype size = 0;
    for (auto _ : state) {
        const QString collapsed = text::collapseWhitespace(text);
        size = collapsed.size();
        benchmark::DoNotOptimize(collapsed);
    }
    // The result must be shorter because each piece contains runs of several blanks, and not empty
    // because it also contains words.
    expectTrue(size > 0 && size < text.size(), "collapsed");
}
BENCHMARK(collapseMegabyte)->Unit(benchmark::kMicrosecond);

void previewMegabyte(benchmark::State& state) {
    const QString text = megabytePrompt();
    QString preview;
    for (auto _ : state) {
        preview = settingsPreview(text);
        benchmark::DoNotOptimize(preview);
    }
    // The text is far longer than the limit, so the preview has to be cut: 36 units and one for
    // the ellipsis make 37. Returning the whole collapsed text would fail here.
    expectResult(preview.size(), qsizetype(37), "preview of 36 units and the ellipsis");
}
BENCHMARK(previewMegabyte)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return runViewBenchmarks(argc, argv);
}
