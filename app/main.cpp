// The application's entry points, called by the engine on the UI thread.
#include "agent/AgentRunner.h"
#include "agent/widgets/AgentArtifactPreview.h"
#include "agent/widgets/AgentInstructionDialog.h"
#include "agent/widgets/AgentNoteEditor.h"
#include "agent/widgets/AgentScreen.h"
#include "agent/widgets/AgentSettingsScreen.h"
#include "agent/widgets/AgentTaskScreen.h"
#include "api/ModelApiClient.h"
#include "chat/AttachmentImages.h"
#include "chat/MarkdownImages.h"
#include "chat/widgets/ChatAttachmentPreview.h"
#include "chat/widgets/ChatContextScreen.h"
#include "chat/widgets/ChatModelSelector.h"
#include "chat/widgets/ChatPage.h"
#include "chat/widgets/DesktopChatLayout.h"
#include "chat/widgets/ModelPicker.h"
#include "chat/widgets/ProjectPages.h"
#include "core/AppPaths.h"
#include "core/AppPreferences.h"
#include "core/AttachmentStore.h"
#include "core/BinaryMessenger.h"
#include "core/ChatStore.h"
#include "core/Generation.h"
#include "core/Launch.h"
#include "core/LicenseRegistry.h"
#include "core/Logging.h"
#include "core/PageRequests.h"
#include "core/Platform.h"
#include "core/ProfileInstance.h"
#include "core/StorefrontPolicy.h"
#include "core/UmengDiagnostics.h"
#include "core/Uuid.h"
#include "platform/AppLifecycle.h"
#include "platform/AppVersion.h"
#include "platform/Clipboard.h"
#include "platform/FileManager.h"
#include "platform/LinkOpener.h"
#include "platform/QuitSignals.h"
#include "platform/SystemAppearance.h"
#include "platform/audio/QtAudioPlayer.h"
#include "platform/audio/QtAudioRecorder.h"
#include "platform/widgets/ActiveWindowFileDialogs.h"
#include "provider/NoQrCodeCamera.h"
#include "provider/widgets/ProviderEditor.h"
#include "provider/widgets/ProviderQrScanner.h"
#include "provider/widgets/ProviderScreen.h"
#include "search/SearchClient.h"
#include "search/widgets/SearchServiceEditor.h"
#include "search/widgets/SearchSettingsScreen.h"
#include "settings/AppStartup.h"
#include "settings/widgets/AboutScreen.h"
#include "settings/widgets/AppLaunchArtwork.h"
#include "settings/widgets/AppearanceScreen.h"
#include "settings/widgets/DataDamageGate.h"
#include "settings/widgets/GeneralSettingsScreen.h"
#include "settings/widgets/LicensesScreen.h"
#include "settings/widgets/MemoryEditor.h"
#include "settings/widgets/MemorySettingsScreen.h"
#include "settings/widgets/MessageSettingsScreen.h"
#include "settings/widgets/ModelChatApp.h"
#include "settings/widgets/ModelSettingsScreen.h"
#include "settings/widgets/PrivacyScreen.h"
#include "settings/widgets/PromptEditor.h"
#include "settings/widgets/PromptSettingsScreen.h"
#include "settings/widgets/ResourceLibraryScreen.h"
#include "settings/widgets/SettingsScreen.h"
#include "settings/widgets/SystemFailureReporter.h"
#include "ui/AppStyle.h"
#include "ui/AppTheme.h"
#include "ui/IosKit.h"
#include "ui/WidgetPageHost.h"
#include "voice/VoiceCatalogClient.h"
#include "voice/widgets/VoiceCatalogPicker.h"
#include "voice/widgets/VoiceServiceEditor.h"
#include "voice/widgets/VoiceSettingsScreen.h"
#include "watch/WatchChatProcessor.h"
#include "watch/WatchWorker.h"
#include "watch/widgets/WatchSettingsScreen.h"

#include "embed.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QVBoxLayout>

#include <cstdlib>

namespace {

const PageTable& applicationPages();

// Remote images of replies load when clicked, over a client of their own and from public
// addresses only; the client goes with the last view that can still ask for an image.
std::shared_ptr<markdown::ImageLoader> replyImageLoader() {
    struct Owned {
        http::HttpClient client;
        markdown::HttpImageLoader loader{client, std::make_shared<http::PublicAddressPolicy>()};
    };
    auto owned = std::make_shared<Owned>();
    return {owned, &owned->loader};
}

// The model client of an agent run or a tool-calling check, over the attachment folder.
std::unique_ptr<AgentTurnClient> agentTurnClient(const ProviderConfig& service,
                                                 const QString& key) {
    return AgentTurnClient::forService(service, key, ChatStore::instance().attachmentStore());
}

// Every agent runner of the application: the one store, preferences and regional rule, model
// clients of the service with the attachment folder, the tools' default clients, the system
// timers and the engine's messenger for the background lease. Composed once.
std::shared_ptr<AgentRunner> makeAgentRunner() {
    static const AgentRunnerServices services{
        ChatStore::instance(), AppPreferences::instance(), StorefrontPolicy::instance(),
        &agentTurnClient,      AgentToolClients{},         systemTimers(),
        systemClock(),         applicationMessenger()};
    return AgentRunner::create(services);
}

// What the watch's requests and the chat's push of its configuration make their clients with.
WatchClients watchClients() {
    return {systemClock(), systemTimers(), StorefrontPolicy::instance(),
            [](const ProviderConfig& config, const QString& key) {
                return std::make_shared<ModelApiClient>(config, key, &AttachmentStore::instance());
            },
            [](const VoiceProviderConfig& config, const QString& key) {
                return std::make_shared<VoiceClient>(
                    config, key, VoiceClientOptions{.storefront = StorefrontPolicy::instance()});
            }};
}

// The home behind the start-up gate: the chat page, whose first load ends the gate; on the
// desktop it is the detail area beside the chat list.
HomeFactory homeFactory() {
    return [](std::function<void()> onReady) -> QWidget* {
        ChatPageDeps deps{ChatStore::instance(),
                          systemUuids(),
                          AppPreferences::instance(),
                          systemClock(),
                          systemTimers(),
                          [](const ProviderConfig& config, const QString& key) {
                              return std::make_shared<ModelApiClient>(config, key,
                                                                      &AttachmentStore::instance());
                          },
                          applicationPages(),
                          systemLinkOpener(),
                          systemClipboard(),
                          applicationMessenger(),
                          AttachmentThumbnails::instance(),
                          systemAppLifecycle(),
                          StorefrontPolicy::instance()};
        deps.voice.recorders = [] { return std::make_unique<QtAudioRecorder>(); };
        deps.voice.players = [] { return std::make_unique<QtAudioPlayer>(); };
        deps.voice.clients = watchClients().voiceClients;
        deps.voice.messenger = &applicationMessenger();
        static ActiveWindowFileDialogs dialogs;
        deps.attachmentPorts.files = &dialogs;
        deps.imageLoader = replyImageLoader();
        deps.agentRunners = makeAgentRunner;
        // A new processor per push: it keeps nothing between calls.
        deps.watchConfiguration = []() -> QCoro::Task<Json> {
            WatchChatProcessor processor(ChatStore::instance(), watchClients());
            auto building = processor.configuration();
            co_return co_await std::move(building);
        };
        auto* page = new ChatPage(std::move(deps), std::move(onReady));
        if (!platform::isDesktopApp()) {
            return page;
        }
        return new DesktopChatLayout(page, systemClock(), systemTimers());
    };
}

std::unique_ptr<PageHost> pageHostFor(QWidget* page);

ProviderQrScannerParts scannerParts() {
    // No platform this program is built for has a QR camera; callers offer the page only where
    // one exists.
    static NoQrCodeCamera camera;
    return {camera, ChatStore::instance(), systemAppLifecycle(), &pageHostFor};
}

SearchPageParts searchPageParts() {
    SearchClientFactory clients = [](SearchProviderConfig config, QString apiKey) {
        return std::make_unique<SearchClient>(std::move(config), std::move(apiKey));
    };
    return {ChatStore::instance(), systemClipboard(), std::move(clients), &pageHostFor};
}

ProviderEditorParts editorParts() {
    return {ChatStore::instance(), systemClipboard(), systemClock(),
            [](const ProviderConfig& config, const QString& key) {
                return std::make_unique<ModelApiClient>(config, key);
            },
            &pageHostFor};
}

// The speech catalog as the voice pages reach it: the documented ids, and a service's own list
// asked on a client of its own for each refresh, closed with it.
VoiceCatalogPort voiceCatalogPort() {
    VoiceCatalogPort port;
    port.examples = &voiceCatalogExamples;
    port.fetchModels = [](QString key, QString baseUrl, VoiceCatalogKind kind,
                          VoiceProtocol dialect) -> QCoro::Task<QList<VoiceCatalogOption>> {
        VoiceCatalogClient client({StorefrontPolicy::instance()});
        auto fetching = client.fetchModels(std::move(key), std::move(baseUrl), kind, dialect);
        co_return co_await std::move(fetching);
    };
    return port;
}

VoicePageParts voicePageParts() {
    return {ChatStore::instance(), AppPreferences::instance(), systemClipboard(),
            voiceCatalogPort(), &pageHostFor};
}

SettingsPageParts settingsParts() {
    return {ChatStore::instance(), &pageHostFor};
}

WatchPageParts watchPageParts() {
    return {ChatStore::instance(), applicationMessenger(), systemAppLifecycle(),
            [](const ProviderConfig& config, const QString& key) {
                return std::make_shared<ModelApiClient>(config, key);
            },
            &pageHostFor};
}

HubPageParts hubParts() {
    return {AppPreferences::instance(), systemAppVersion(), systemLinkOpener(), systemClipboard(),
            &pageHostFor};
}

// Every page a controller can ask for, by its request.
const PageTable& applicationPages() {
    static const PageTable pages = [] {
        PageTable table;
        table.add<ProviderScreenRequest>([](const ProviderScreenRequest&) {
            return providerScreenRoute(settingsParts(), StorefrontPolicy::instance());
        });
        table.add<PromptSettingsRequest>(
            [](const PromptSettingsRequest&) { return promptSettingsRoute(settingsParts()); });
        table.add<PromptEditorRequest>([](const PromptEditorRequest& request) {
            return promptEditorRoute(request, settingsParts());
        });
        table.add<ProviderEditorRequest>([](const ProviderEditorRequest& request) {
            return ProviderEditor::route(request.preset, request.config, editorParts());
        });
        table.add<ModelPickerRequest>([](const ModelPickerRequest& request) {
            return appPageRoute<QString>([request] {
                return new ModelPicker(request.models, request.refresh, request.fetchedAt,
                                       systemClock());
            });
        });
        table.add<ProviderKeyScanRequest>(
            [](const ProviderKeyScanRequest&) { return providerKeyScannerRoute(scannerParts()); });
        table.add<ProviderServiceScanRequest>([](const ProviderServiceScanRequest&) {
            return providerServiceScannerRoute(scannerParts());
        });
        table.add<SearchSettingsRequest>(
            [](const SearchSettingsRequest&) { return searchSettingsRoute(searchPageParts()); });
        table.add<SearchServiceEditorRequest>([](const SearchServiceEditorRequest& request) {
            return searchServiceEditorRoute(searchPageParts(), request.config);
        });
        table.add<AttachmentPreviewRequest>([](const AttachmentPreviewRequest& request) {
            return appPageRoute<std::monostate>([attachment = request.attachment]() -> QWidget* {
                return new ChatAttachmentPreview(attachment, AttachmentStore::instance());
            });
        });
        table.add<ResourceLibraryRequest>([](const ResourceLibraryRequest&) {
            return resourceLibraryRoute({{ChatStore::instance(), AttachmentStore::instance(),
                                          systemFileManager(), appPaths::temporaryDir()},
                                         &pageHostFor});
        });
        table.add<ProjectsScreenRequest>([](const ProjectsScreenRequest& request) {
            return projectsScreenRoute(ChatStore::instance(), &pageHostFor, request);
        });
        table.add<ProjectEditorRequest>([](const ProjectEditorRequest& request) {
            static ActiveWindowFileDialogs dialogs;
            return projectScreenRoute({ChatStore::instance(), dialogs, &pageHostFor}, request);
        });
        table.add<ChatModelSelectorRequest>([](const ChatModelSelectorRequest& request) {
            return appPageRoute<ChatModelSelection>([options = request.options] {
                return new ChatModelSelector(options, StorefrontPolicy::instance(), systemClock());
            });
        });
        table.add<KnowledgeNoteRequest>(
            [](const KnowledgeNoteRequest&) { return knowledgeNoteRoute(); });
        table.add<KnowledgeDocumentRequest>([](const KnowledgeDocumentRequest& request) {
            return knowledgeDocumentRoute(&pageHostFor, request);
        });
        table.add<MessageSettingsRequest>([](const MessageSettingsRequest& request) {
            return messageSettingsRoute(settingsParts(), AppPreferences::instance(), request);
        });
        table.add<PrivacyRequest>([](const PrivacyRequest& request) {
            return privacyRoute(settingsParts(), UmengDiagnostics::instance(), request);
        });
        table.add<AgentSettingsRequest>([](const AgentSettingsRequest&) {
            return agentSettingsRoute(
                {&pageHostFor, AppPreferences::instance(),
                 AgentCapabilityParts{ChatStore::instance(), StorefrontPolicy::instance(),
                                      agentTurnClient, systemTimers()}});
        });
        table.add<AgentHistoryPageRequest>([](const AgentHistoryPageRequest&) {
            return agentHistoryRoute({&pageHostFor, AgentStore(ChatStore::instance())});
        });
        table.add<AgentNoteEditorRequest>([](const AgentNoteEditorRequest& request) {
            return agentNoteEditorRoute(request, {AgentStore(ChatStore::instance()), &pageHostFor});
        });
        table.add<AgentArtifactPreviewRequest>([](const AgentArtifactPreviewRequest& request) {
            return agentArtifactPreviewRoute(
                request, {{AgentStore(ChatStore::instance()), systemFileManager(), &pageHostFor},
                          replyImageLoader()});
        });
        table.add<AgentTaskPageRequest>([](const AgentTaskPageRequest& request) {
            return agentTaskScreenRoute(request, {&pageHostFor, &makeAgentRunner,
                                                  AgentStore(ChatStore::instance()),
                                                  systemAppLifecycle(), AppPreferences::instance(),
                                                  systemFileManager(), replyImageLoader()});
        });
        table.addModal<AgentInstructionRequest>(
            [](const AgentInstructionRequest&) -> QWidget* { return new AgentInstructionDialog; });
        table.add<SettingsHubRequest>([](const SettingsHubRequest& request) {
            return settingsHubRoute(hubParts(), request.canClearData);
        });
        table.add<GeneralSettingsRequest>([](const GeneralSettingsRequest& request) {
            return generalSettingsRoute(hubParts(), request.canClearData);
        });
        table.add<AppearanceRequest>(
            [](const AppearanceRequest&) { return appearanceRoute(hubParts()); });
        table.add<AboutRequest>([](const AboutRequest&) { return aboutRoute(hubParts()); });
        table.add<LicensesRequest>(
            [](const LicensesRequest& request) { return licensesRoute(request, &pageHostFor); });
        table.add<VoiceSettingsRequest>(
            [](const VoiceSettingsRequest&) { return voiceSettingsRoute(voicePageParts()); });
        table.add<VoiceCatalogPickerRequest>([](const VoiceCatalogPickerRequest& request) {
            return voiceCatalogPickerRoute(request, &pageHostFor);
        });
        table.add<VoiceServiceEditorRequest>([](const VoiceServiceEditorRequest& request) {
            return voiceServiceEditorRoute(voicePageParts(), request.config);
        });
        table.add<WatchSettingsRequest>(
            [](const WatchSettingsRequest&) { return watchSettingsRoute(watchPageParts()); });
        table.add<ChatContextRequest>([](const ChatContextRequest& request) {
            return chatContextRoute(request.forAgent, {AppPreferences::instance(), &pageHostFor});
        });
        table.add<ModelSettingsRequest>(
            [](const ModelSettingsRequest&) { return modelSettingsRoute(settingsParts()); });
        table.add<MemorySettingsRequest>(
            [](const MemorySettingsRequest&) { return memorySettingsRoute(settingsParts()); });
        table.add<MemoryEditorRequest>([](const MemoryEditorRequest& request) {
            return memoryEditorRoute(request, settingsParts());
        });
        return table;
    }();
    return pages;
}

// The host a page's controller reaches the window through; screens take it as they land.
std::unique_ptr<PageHost> pageHostFor(QWidget* page) {
    return std::make_unique<WidgetPageHost>(page, applicationPages(), systemLinkOpener(),
                                            systemClipboard(), systemTimers());
}

IosPalette currentPalette() {
    return paletteOf(AppPreferences::instance());
}

QCoro::Task<> setUpDatabase() {
    configureDesktopSqlite();
    co_return;
}

QCoro::Task<> registerLicenses() {
    licenseRegistry::registerApplicationLicenses();
    co_return;
}

QCoro::Task<> loadLocalization() {
    co_await AppPreferences::instance().loadLocalization();
}

QCoro::Task<> refreshRegionalPolicy() {
    installStorefrontServicePolicy();
    co_await StorefrontPolicy::instance().refresh();
}

QCoro::Task<> startDiagnostics() {
    co_await UmengDiagnostics::instance().load();
}

QCoro::Task<> loadPreferences() {
    co_await AppPreferences::instance().load();
}

ModelChatApp* rootView() {
    RootViewSetup setup;
    setup.palette = &currentPalette;
    setup.initialize = &loadPreferences;
    setup.startDiagnostics = &startDiagnostics;
    setup.home = homeFactory();
    auto* app = new ModelChatApp(std::move(setup));
    app->listenTo(&AppPreferences::instance(), &AppPreferences::changed);
    app->rebuildOn(&StorefrontPolicy::instance(), &StorefrontPolicy::changed);
    app->rebuildOn(&UmengDiagnostics::instance(), &UmengDiagnostics::changed);
    return app;
}

// The root view, replaced by the damaged-data screen once the store finds its file damaged.
void showRootView(QWidget* root) {
    root->layout()->addWidget(new DataDamageGate(ChatStore::instance(), &rootView, root));
}

QString runtimeFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return folder.isEmpty() ? QDir::tempPath() : folder;
}

// Brings the main window to the front, as another start on this profile asked.
void showWindowOnRequest(QWidget* window) {
    qCInfo(logSettings) << "showing the window for another start on this profile";
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

// Runs the start-up steps in order; a failure ends start-up before the root view and the
// program with it, never silently. A start on a profile that another process holds only has
// that process show its window, and ends without opening the store.
QCoro::Task<> startUp(QWidget* root) {
    const Guard guard(root);
    try {
        auto* instance = new ProfileInstance(appPaths::applicationSupportDir(), runtimeFolder(),
                                             systemTimers(), root);
        auto claiming = instance->claim();
        const ProfileInstance::Claim claim = co_await std::move(claiming);
        if (!guard) {
            co_return;
        }
        if (claim == ProfileInstance::Claim::shownThere) {
            QMetaObject::invokeMethod(
                qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
            co_return;
        }
        QObject::connect(instance, &ProfileInstance::showRequested, root,
                         [root] { showWindowOnRequest(root->window()); });
        QList<StartupStep> steps;
        steps.push_back({QStringLiteral("database set-up"), &setUpDatabase});
        steps.push_back({QStringLiteral("licence texts"), &registerLicenses});
        steps.push_back({QStringLiteral("language tables"), &loadLocalization});
        steps.push_back({QStringLiteral("regional policy"), &refreshRegionalPolicy});
        co_await runStartupSteps(std::move(steps));
        if (!guard) {
            co_return;
        }
        showRootView(root);
    } catch (...) {
        reportStartupFailure(describeFailure(std::current_exception()), systemFailureReporter());
    }
}

// What both entry points set first: the names and the folders.
void configureApplication(const EmbedAppContext* context) {
    QCoreApplication::setApplicationName(QStringLiteral("Tavrine"));
    // "1.2.2+118": the version and build number of the top CMakeLists.txt, as the About page and
    // the diagnostics read them.
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVRINE_VERSION_TEXT));
    appPaths::configure({QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                         QDir::tempPath(), QString::fromUtf8(context->assets_path)});
}

} // namespace

extern "C" Q_DECL_EXPORT int app_main(const EmbedAppContext* context) {
    if (context == nullptr || context->root_view == nullptr || context->messenger_api == nullptr) {
        return 2;
    }
    configureApplication(context);
    setApplicationMessenger(
        std::make_unique<EmbedBinaryMessenger>(context->messenger, context->messenger_api));
    // The host's event loop has ended by then: what the closing screens queued (the final
    // draft, a reply's text so far) is written before the process goes.
    std::atexit([] { ChatStore::instance().close(); });
    // A logout's SIGTERM ends the program through the same quit as a closed window.
    quitSignals::install();
    // The UI binding: Fusion drawn with our palette and the kit's scroll bars.
    QApplication::setStyle(new AppStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    // The start-up gate's icon and the font list are read meanwhile, off the UI thread; the
    // host opens its window on the primary screen.
    const QScreen* screen = QGuiApplication::primaryScreen();
    AppLaunchArtwork::preload(screen != nullptr ? screen->devicePixelRatio() : 1.0);

    auto* root = static_cast<QWidget*>(context->root_view);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    launch(logSettings, "start-up", [root] { return startUp(root); });
    return 0;
}

// The watch worker's entry point, started by the native watch side in an engine of its own,
// which has no root view. Only phones have a watch companion; on desktop it starts nothing.
// The worker has its own connection to the store's file, its own preferences over it and its
// engine's messenger; they live as long as the engine.
extern "C" Q_DECL_EXPORT void watchBackgroundMain(const EmbedAppContext* context) {
    if (!platform::supportsWatchCompanion() || context == nullptr ||
        context->messenger_api == nullptr) {
        return;
    }
    configureApplication(context);
    static BinaryMessenger* messenger =
        new EmbedBinaryMessenger(context->messenger, context->messenger_api);
    static ChatStore* store = new ChatStore(appPaths::applicationSupportDir());
    static AppPreferences* preferences =
        new AppPreferences(*store, platform::systemAppearance(), *messenger);
    static std::unique_ptr<WatchWorker> worker =
        startWatchWorker({*messenger, *preferences, [] {
                              return std::make_unique<WatchChatProcessor>(*store, watchClients());
                          }});
}
