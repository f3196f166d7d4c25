// The service editor against its bare kit blocks: opening the page at window size, typing an
// address while the key help follows it, and fetching a long model list up to the open picker.
#include "api/ModelApiClient.h"
#include "chat/widgets/ModelPicker.h"
#include "core/AttachmentStore.h"
#include "core/ChatStore.h"
#include "provider/ApiKeyHelp.h"
#include "provider/widgets/ApiKeyHelpSection.h"
#include "provider/widgets/ProviderEditor.h"
#include "ui/IosFields.h"
#include "ui/IosKit.h"
#include "ui/IosSegmented.h"
#include "ui/KitIcons.h"

#include "support/Async.h"
#include "support/Check.h"
#include "support/FakeClipboard.h"
#include "support/FakePageHost.h"
#include "support/FakeSecretStore.h"
#include "support/LoopbackServer.h"
#include "support/ManualClock.h"
#include "support/TempChatStore.h"
#include "support/ViewBenchMain.h"

#include <QLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

namespace {

using testsupport::LoopbackServer;
using testsupport::Reply;

// Shared by the bare page and the editor, so both are laid out for the same area.
const QSize windowSize(1100, 760);
constexpr int typedCharacters = 200;
constexpr int listSize = 5'000;

// Does the layout work at once without showing the page: a layout otherwise waits for the event
// loop. Nothing is painted, so painting is not part of the timings. The page must already have a
// layout, as the pointer is not checked.
void layOut(QWidget& page) {
    page.resize(windowSize);
    page.ensurePolished();
    page.layout()->activate();
}

// The page's parts without a controller: the same kit blocks, each with its texts.
QWidget* fieldBox(std::initializer_list<QWidget*> fields) {
    // Has no parent yet; the section it is added to takes it over, and the column makes the fields
    // children of the box.
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    for (QWidget* field : fields) {
        column->addWidget(field);
    }
    return box;
}

// Builds the yardstick page. Widgets join the page's tree through the layouts, so the caller owns
// only the returned page, and deleting it deletes them all.
QWidget* bareBlocks(PageHost& host, Clipboard& clipboard) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addWidget(iosAppBar(
        {.title = QStringLiteral("i18n.add_a_model_service"),
         .leading = new IosNavButton(
             KitIcons::icon(KitIcons::Glyph::back), [] {}, QStringLiteral("i18n.back"))}));
    auto* scroll = new QScrollArea;
    // Lets the body take the width of the viewport, so its rows are laid out for the window size.
    scroll->setWidgetResizable(true);
    auto* body = new QWidget;
    auto* inner = new QVBoxLayout(body);
    inner->addWidget(
        new IosSegmentedControl({QStringLiteral("i18n.form"), QStringLiteral("JSON")}, 0));
    auto* form = new IosSection(QStringLiteral("i18n.connection"),
                                QStringLiteral("i18n.enter_the_api_base_url"));
    // This section holds the four IosTextField objects that openBareBlocks counts: the name here,
    // and the address, model and key below.
    form->addChild(fieldBox(
        {new IosTextField({.label = QStringLiteral("i18n.service_name"),
                           .placeholder = QStringLiteral("i18n.for_example_my_openai")})}));
    form->addChild(
        new IosRow({.title = QStringLiteral("i18n.api_protocol"),
                    .trailing = new ElidedText(QStringLiteral("i18n.openai_compatible"),
                                               IosStyle::row::title, &IosPalette::secondary),
                    .onTap = [] {},
                    .chevron = true}));
    form->addChild(
        fieldBox({new IosTextField({.label = QStringLiteral("i18n.api_base_url"),
                                    .placeholder = QStringLiteral("https://api.example.com/v1")}),
                  new IosTextField({.label = QStringLiteral("i18n.default_model"),
                                    .placeholder = QStringLiteral("i18n.enter_model_id")}),
                  new IosTextField({.label = QStringLiteral("API Key"),
                                    .placeholder = QStringLiteral("i18n.paste_key"),
                                    .secret = true})}));
    inner->addWidget(form);
    auto* json = new IosSection(QStringLiteral("i18n.full_json_configuration"),
                                QStringLiteral("i18n.fields_name_protocol_baseurl_model"));
    json->addChild(fieldBox({new IosTextArea({.lines = 14, .monospace = true})}));
    // The form is the selected segment, so the JSON section is built but takes no room in the
    // layout.
    json->hide();
    inner->addWidget(json);
    inner->addWidget(
        apiKeyHelpSection({host, clipboard}, QStringLiteral("text"), std::nullopt, true));
    auto* models = new IosSection(QStringLiteral("i18n.models_short"),
                                  QStringLiteral("i18n.shows_the_local_cache_first"));
    models->addChild(new IosRow({.title = QStringLiteral("i18n.view_model_list"),
                                 .leading = new IosRowGlyph(KitIcons::Glyph::download),
                                 .onTap = [] {},
                                 .chevron = true}));
    inner->addWidget(models);
    inner->addStretch();
    scroll->setWidget(body);
    column->addWidget(scroll);
    column->addWidget(new IosPrimaryButton(QStringLiteral("i18n.save_and_connect"), [] {}));
    return page;
}

// What an editor needs around it. The functions that parts() returns capture this object, so a
// Fixture has to outlive each editor and client made from it; the benchmarks declare it first.
struct Fixture {
    Fixture() { temp.store->setSecretStore(std::make_shared<FakeSecretStore>()); }

    ProviderEditorParts parts() {
        return {*temp.store, clipboard, clock,
                [this](const ProviderConfig& config, const QString& key) {
                    http::HttpClientOptions options;
                    // Makes the client accept the loopback server's certificate, which is needed
                    // for fetching over HTTPS.
                    options.caCertificatesPem = LoopbackServer::caCertificatePem();
                    return std::make_unique<ModelApiClient>(config, key, &attachments, options);
                },
                [this](QWidget*) -> std::unique_ptr<PageHost> {
                    auto made = std::make_unique<FakePageHost>();
                    // Ownership goes to the caller and only a plain pointer is kept, so host is
                    // valid just as long as the editor that received it. Each new editor replaces
                    // it.
                    host = made.get();
                    return made;
                }};
    }

    TempChatStore temp;
    FakeClipboard clipboard;
    ManualClock clock;
    // Must stay above attachments, whose initializer asks it for a path; members are initialized
    // in the order they are declared.
    QTemporaryDir folder;
    AttachmentStore attachments{folder.filePath(QStringLiteral("attachments"))};
    FakePageHost* host = nullptr;
};

void openBareBlocks(benchmark::State& state) {
    FakePageHost host;
    FakeClipboard clipboard;
    int fields = 0;
    for (auto _ : state) {
        // Destroyed at the end of each iteration, so the time covers taking the page down as well
        // as building it.
        std::unique_ptr<QWidget> page(bareBlocks(host, clipboard));
        layOut(*page);
        fields = int(page->findChildren<IosTextField*>().size());
    }
    // The same count is expected of openEditor, which keeps the two pages comparable.
    expectResult(fields, 4, "fields built");
}
BENCHMARK(openBareBlocks)->Unit(benchmark::kMicrosecond);

void openEditor(benchmark::State& state) {
    Fixture fixture;
    int fields = 0;
    for (auto _ : state) {
        // Collecting the parts and destroying the editor also fall inside the timing.
        ProviderEditor page({}, fixture.parts());
        layOut(page);
        fields = int(page.findChildren<IosTextField*>().size());
    }
    expectResult(fields, 4, "fields built");
}
BENCHMARK(openEditor)->Unit(benchmark::kMicrosecond);

// One character at a time, as typing delivers them.
void typeInto(QLineEdit* edit) {
    // Starts each run from an empty field, so the text ends at 200 characters instead of growing
    // with the iterations.
    edit->clear();
    for (int i = 0; i < typedCharacters; ++i) {
        // Runs through a to z and starts over: index 25 gives "z", index 26 gives "a" again.
        edit->insert(QString(QChar(u'a' + i % 26)));
    }
}

void typeIntoBareField(benchmark::State& state) {
    IosTextField field({.label = QStringLiteral("i18n.api_base_url")});
    int changes = 0;
    QObject::connect(&field, &IosTextField::textChanged, [&changes] { ++changes; });
    for (auto _ : state) {
        typeInto(field.edit());
    }
    expectResult(field.text().size(), qsizetype(typedCharacters), "typed");
    // At least, not exactly: the first run reports 200 changes, and later runs may add one for
    // clearing the old text.
    expectTrue(changes >= typedCharacters, "every keystroke reported");
}
BENCHMARK(typeIntoBareField)->Unit(benchmark::kMicrosecond);

void typeIntoEditor(benchmark::State& state) {
    Fixture fixture;
    // Built and laid out once before the loop, so only the typing and what the editor does in
    // response are timed.
    ProviderEditor page({}, fixture.parts());
    layOut(page);
    for (auto _ : state) {
        typeInto(page.baseUrlField()->edit());
    }
    // Read from the state rather than the field, which shows that the typed address got through to
    // the editor's data.
    expectResult(page.state().baseUrl().size(), qsizetype(typedCharacters), "typed");
}
BENCHMARK(typeIntoEditor)->Unit(benchmark::kMicrosecond);

// Gives {"data":[{"id":"model-0"}, and so on up to model-4999. The comma goes before each entry
// but the first, so none trails at the end.
QByteArray modelList() {
    QByteArray body = "{\"data\":[";
    for (int i = 0; i < listSize; ++i) {
        body += (i > 0 ? ",{\"id\":\"model-" : "{\"id\":\"model-") + QByteArray::number(i) + "\"}";
    }
    return body + "]}";
}

void bareFetchAndPicker(benchmark::State& state) {
    Fixture fixture;
    LoopbackServer server(LoopbackServer::Https);
    server.route("/v1/models", Reply::json(200, modelList()));
    // Carries the same name, address, model and key as the editor benchmark sets, so both fetch
    // the same list.
    const ProviderConfig config{0,
                                QStringLiteral("B"),
                                QString::fromUtf8(server.url("/v1")),
                                QStringLiteral("m"),
                                ApiProtocol::openAi,
                                std::nullopt};
    qsizetype shown = 0;
    for (auto _ : state) {
        // A fresh client in every iteration, so its set-up is part of the baseline.
        auto client = fixture.parts().clients(config, QStringLiteral("sk-bench"));
        const QStringList models = await(client->fetchModels());
        // Only constructed, neither laid out nor shown, just as in the editor's benchmark.
        ModelPicker picker(models, {}, QDateTime::currentDateTime(), fixture.clock);
        shown = picker.state()->models().size();
    }
    expectResult(shown, qsizetype(listSize), "ids shown");
}
BENCHMARK(bareFetchAndPicker)->Unit(benchmark::kMillisecond);

void editorFetchToPicker(benchmark::State& state) {
    Fixture fixture;
    LoopbackServer server(LoopbackServer::Https);
    server.route("/v1/models", Reply::json(200, modelList()));
    ProviderEditor page({}, fixture.parts());
    // The form is filled through the state, not by typing, and before the loop, so neither is
    // timed.
    ProviderEditorState& editor = page.state();
    editor.setName(QStringLiteral("B"));
    editor.setBaseUrl(QString::fromUtf8(server.url("/v1")));
    editor.setModel(QStringLiteral("m"));
    editor.setKey(QStringLiteral("sk-bench"));
    qsizetype shown = 0;
    // Takes the place of the picker page: it builds the picker from the editor's request, notes
    // how many ids it holds, and returns an empty answer at once, so no model is chosen and
    // fetchModels can finish. It can only be set after the editor exists, because that is when
    // fixture.host is filled in.
    fixture.host->pageAnswer = [&](const std::any& request) -> QCoro::Task<std::any> {
        const auto& picker = std::any_cast<const ModelPickerRequest&>(request);
        ModelPicker open(picker.models, picker.refresh, picker.fetchedAt, fixture.clock);
        shown = open.state()->models().size();
        co_return std::any();
    };
    for (auto _ : state) {
        await(editor.fetchModels());
    }
    expectResult(shown, qsizetype(listSize), "ids shown");
    // The count alone would not reveal a failed later fetch, since shown keeps its last value; the
    // alerts gather over all iterations.
    expectTrue(fixture.host->alerts.empty(), "no failure");
}
BENCHMARK(editorFetchToPicker)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return runViewBenchmarks(argc, argv);
}
