// The speech settings pages: a keystroke in the editor's base URL field against building the key
// links alone for the same address, and opening the services page over a real SQLite file with
// 200 services against the bare store reads and the same rows. Each pair runs in one program,
// so the figures compare as ratios.
#include "core/AppPreferences.h"
#include "core/ChatStore.h"
#include "core/SettingsKeys.h"
#include "provider/ApiKeyHelp.h"
#include "provider/widgets/ApiKeyHelpSection.h"
#include "settings/widgets/SettingsPageFrame.h"
#include "ui/IosFields.h"
#include "ui/IosKit.h"
#include "ui/IosSwitch.h"
#include "voice/SelectedVoice.h"
#include "voice/VoiceServicePresets.h"
#include "voice/widgets/VoiceServiceEditor.h"
#include "voice/widgets/VoiceSettingsScreen.h"

#include "support/Check.h"
#include "support/Drive.h"
#include "support/FakeClipboard.h"
#include "support/FakeMessenger.h"
#include "support/FakePageHost.h"
#include "support/FakeSecretStore.h"
#include "support/FakeSystemAppearance.h"
#include "support/TempChatStore.h"
#include "support/ViewBenchMain.h"

#include <QApplication>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

namespace {

// Times two user actions on real widgets, each beside a bare version that makes the main calls
// without the page around them. The benchmarks that need a store share one, filled on first use;
// they reach it before their timed loops, so filling it is not measured. Where a loop swaps
// widgets, it flushes Qt's deferred deletions itself, since no event loop is running to do it, and
// so charges that cost to the pass that caused it.
constexpr int storedServices = 200;
constexpr QSize pageSize{640, 900};

// A store with the services of the page benchmarks, made once.
TempChatStore& servicesStore() {
    // The static's initialiser runs on the first call only, and the store then lives until the
    // program exits. Ids run from 1000 to 1199, and i % 4 gives each of four protocols 50
    // services. The secret store is set before the first save that carries a key.
    static const std::unique_ptr<TempChatStore> temp = [] {
        auto made = std::make_unique<TempChatStore>();
        made->store->setSecretStore(std::make_shared<FakeSecretStore>());
        for (int i = 0; i < storedServices; ++i) {
            const VoiceProtocol protocol = voiceProtocol::all[std::size_t(i % 4)];
            const VoiceServicePreset& preset = voiceServicePresets::of(protocol);
            drive(made->store->saveVoiceProvider({QString::number(1000 + i),
                                                  QStringLiteral("Speech ") + QString::number(i),
                                                  protocol, preset.baseUrl, preset.asrModel,
                                                  preset.ttsModel, preset.voice, std::nullopt},
                                                 QStringLiteral("sk-voice")));
        }
        // Only the transcription choice is saved here; no speech choice is, which is why the bare
        // page falls back to an empty string for it.
        drive(made->store->saveSetting(settingsKeys::voiceAsrId, QStringLiteral("1000")));
        return made;
    }();
    return *temp;
}

struct VoiceBenchWorld {
    FakeSystemAppearance appearance;
    FakeMessenger messenger;
    FakeClipboard clipboard;
    // Members are built in declaration order, so this one has to follow the appearance and
    // messenger it is given.
    AppPreferences preferences{*servicesStore().store, appearance, messenger};

    // The parts are made from the world's own preferences and clipboard. The benchmarks declare
    // the world before the widget that uses them, so it is destroyed after that widget.
    VoicePageParts parts() {
        return {*servicesStore().store, preferences, clipboard, {}, [](QWidget*) {
                    return std::make_unique<FakePageHost>();
                }};
    }
};

const QString miMoUrl = voiceProtocol::officialBaseUrl(VoiceProtocol::mimo);
const QString consoleAddress = apiKeyHelp::miMoConsoleUrl().mid(QStringLiteral("https://").size());

// Looks at the first row only. With no row or no subtitle it returns an empty string, so a missing
// link shows up as a failed comparison, not a null dereference.
QString consoleRowAddress(IosSection* section) {
    const QList<IosRow*> rows = section->findChildren<IosRow*>();
    return rows.isEmpty() || rows[0]->subtitleText() == nullptr ? QString()
                                                                : rows[0]->subtitleText()->key();
}

void editorUrlKeystroke(benchmark::State& state) {
    VoiceBenchWorld world;
    VoiceServiceEditor editor(world.parts(), std::nullopt);
    editor.resize(pageSize);
    // Alternating between two addresses means that each pass changes the text; setting the same
    // one again would leave the field as it was.
    const QString typed[] = {miMoUrl + QLatin1Char('x'), miMoUrl};
    int next = 0;
    for (auto _ : state) {
        editor.urlField()->setText(typed[next]);
        next = 1 - next;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    expectResult(consoleRowAddress(editor.helpSection()), consoleAddress, "the console row");
}
BENCHMARK(editorUrlKeystroke)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The key links alone for the same addresses.
void bareKeyHelpSection(benchmark::State& state) {
    FakePageHost host;
    FakeClipboard clipboard;
    QWidget slot;
    auto* layout = new QVBoxLayout(&slot);
    const QString typed[] = {miMoUrl + QLatin1Char('x'), miMoUrl};
    int next = 0;
    IosSection* section = nullptr;
    for (auto _ : state) {
        section =
            apiKeyHelpSection({host, clipboard}, QStringLiteral("voice"),
                              voiceApiKeyUrlForEndpoint(VoiceProtocol::mimo, typed[next]), true);
        next = 1 - next;
        // The swap comes before the flush, so deletions it posts are carried out in the same pass.
        // The section just put in stays, and is the one checked after the loop.
        replaceContent(&slot, section);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    layout->activate();
    expectResult(consoleRowAddress(section), consoleAddress, "the console row");
}
BENCHMARK(bareKeyHelpSection)->Unit(benchmark::kMicrosecond)->UseRealTime();

void servicesPage(benchmark::State& state) {
    VoiceBenchWorld world;
    servicesStore();
    qsizetype rows = 0;
    for (auto _ : state) {
        VoiceSettingsScreen screen(world.parts());
        screen.resize(pageSize);
        // Service rows arrive after the constructor returns, so this sleeps until an event comes
        // and then counts again, leaving once 200 are there. Because the benchmark uses real time,
        // the waiting is part of the figure.
        while (screen.serviceRows().size() < storedServices) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        // The rows of the first frame, before the load, go first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        screen.layout()->activate();
        rows = screen.findChildren<IosRow*>().size();
    }
    // The 200 services and four fixed rows, matching the bare version's three choices and its row
    // for adding a service.
    expectResult(rows, qsizetype(storedServices + 4), "the page's rows");
}
BENCHMARK(servicesPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same reads and rows without the page and its controller.
void bareServicesReadsAndRows(benchmark::State& state) {
    ChatStore& store = *servicesStore().store;
    qsizetype rows = 0;
    for (auto _ : state) {
        const QList<VoiceProviderConfig> services = drive(store.voiceProviders());
        const std::optional<QString> asr =
            drive(selectedVoiceId(store, QString(settingsKeys::voiceAsrId)));
        const std::optional<QString> tts =
            drive(selectedVoiceId(store, QString(settingsKeys::voiceTtsId)));
        // A local page deletes the widgets laid out in it when the pass ends, so teardown is timed
        // here just as it is for the screen, which is also local to its loop.
        QWidget page;
        page.resize(pageSize);
        auto* column = new QVBoxLayout(&page);
        auto* choices = new IosSection;
        choices->addChild(new IosRow({.title = QStringLiteral("i18n.transcription_service"),
                                      .trailing = rowValue(asr.value_or(QString())),
                                      .chevron = true}));
        choices->addChild(new IosRow({.title = QStringLiteral("i18n.speech_service"),
                                      .trailing = rowValue(tts.value_or(QString())),
                                      .chevron = true}));
        choices->addChild(
            new IosRow({.title = QStringLiteral("i18n.read_replies_aloud_automatically"),
                        .trailing = new IosSwitch(false)}));
        column->addWidget(choices);
        auto* list = new IosSection(QStringLiteral("i18n.voice_providers"));
        for (const VoiceProviderConfig& service : services) {
            list->addChild(new IosRow({.title = service.name,
                                       .leading = settingsRowIcon(KitIcons::Glyph::waveform),
                                       .trailing = rowValue(voiceProtocol::name(service.protocol)),
                                       .chevron = true}));
        }
        list->addChild(new IosRow({.title = QStringLiteral("i18n.add_voice_provider")}));
        column->addWidget(list);
        column->activate();
        rows = page.findChildren<IosRow*>().size();
    }
    expectResult(rows, qsizetype(storedServices + 4), "the bare rows");
}
BENCHMARK(bareServicesReadsAndRows)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// Widgets need a QApplication, and no benchmark above creates one, so they are run through this
// helper.
int main(int argc, char** argv) {
    return runViewBenchmarks(argc, argv);
}
