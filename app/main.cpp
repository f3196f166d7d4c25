// The application's entry points, called by the engine on the UI thread.
#include "api/ModelApiClient.h"
#include "chat/widgets/ChatAttachmentPreview.h"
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
#include "core/StorefrontPolicy.h"
#include "core/UmengDiagnostics.h"
#include "platform/AppLifecycle.h"
#include "platform/Clipboard.h"
#include "platform/FileManager.h"
#include "platform/LinkOpener.h"
#include "platform/widgets/ActiveWindowFileDialogs.h"
#include "provider/NoQrCodeCamera.h"
#include "provider/widgets/ProviderEditor.h"
#include "provider/widgets/ProviderQrScanner.h"
#include "provider/widgets/ProviderScreen.h"
#include "search/SearchClient.h"
#include "search/widgets/SearchServiceEditor.h"
#include "search/widgets/SearchSettingsScreen.h"
#include "settings/AppStartup.h"
#include "settings/widgets/AppLaunchArtwork.h"
#include "settings/widgets/ModelChatApp.h"
#include "settings/widgets/PlaceholderHome.h"
#include "settings/widgets/PromptEditor.h"
#include "settings/widgets/PromptSettingsScreen.h"
#include "settings/widgets/ResourceLibraryScreen.h"
#include "settings/widgets/SystemFailureReporter.h"
#include "ui/AppStyle.h"
#include "ui/AppTheme.h"
#include "ui/IosKit.h"
#include "ui/WidgetPageHost.h"

#include "embed.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QVBoxLayout>

namespace {

// The home behind the start-up gate. The chat screen replaces the placeholder here.
HomeFactory homeFactory() {
    return placeholderHomeFactory();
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

SettingsPageParts settingsParts() {
    return {ChatStore::instance(), &pageHostFor};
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
        table.add<KnowledgeNoteRequest>(
            [](const KnowledgeNoteRequest&) { return knowledgeNoteRoute(); });
        table.add<KnowledgeDocumentRequest>([](const KnowledgeDocumentRequest& request) {
            return knowledgeDocumentRoute(&pageHostFor, request);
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

void showRootView(QWidget* root) {
    RootViewSetup setup;
    setup.palette = &currentPalette;
    setup.initialize = &loadPreferences;
    setup.startDiagnostics = &startDiagnostics;
    setup.home = homeFactory();
    auto* app = new ModelChatApp(std::move(setup), root);
    root->layout()->addWidget(app);
    app->listenTo(&AppPreferences::instance(), &AppPreferences::changed);
    app->rebuildOn(&StorefrontPolicy::instance(), &StorefrontPolicy::changed);
    app->rebuildOn(&UmengDiagnostics::instance(), &UmengDiagnostics::changed);
}

// Runs the start-up steps in order; a failure ends start-up before the root view and the
// program with it, never silently.
QCoro::Task<> startUp(QWidget* root) {
    const Guard guard(root);
    try {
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

} // namespace

extern "C" Q_DECL_EXPORT int app_main(const EmbedAppContext* context) {
    if (context == nullptr || context->root_view == nullptr || context->messenger_api == nullptr) {
        return 2;
    }
    QCoreApplication::setApplicationName(QStringLiteral("Tavrine"));
    appPaths::configure({QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                         QDir::tempPath(), QString::fromUtf8(context->assets_path)});
    setApplicationMessenger(
        std::make_unique<EmbedBinaryMessenger>(context->messenger, context->messenger_api));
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

// The watch worker's entry point, started by the native watch side in an engine of its own.
// Only phones have a watch companion; on desktop it starts nothing.
extern "C" Q_DECL_EXPORT void watchBackgroundMain() {
    if (!platform::supportsWatchCompanion()) {
        return;
    }
    // Seam: startWatchWorker() goes here once the watch worker exists.
}
