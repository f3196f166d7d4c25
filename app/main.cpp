// The application's entry points, called by the engine on the UI thread.
#include "core/AppPaths.h"
#include "core/BinaryMessenger.h"
#include "core/LicenseRegistry.h"
#include "core/Platform.h"
#include "settings/AppStartup.h"
#include "settings/ModelChatApp.h"
#include "settings/PlaceholderHome.h"

#include "embed.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QVBoxLayout>

namespace {

// The home behind the start-up gate. The chat screen replaces the placeholder here.
HomeFactory homeFactory() {
    return placeholderHomeFactory();
}

// Whether the platform's own palette, as it was before ours replaced it, is a dark one.
bool platformIsDark() {
    static const bool dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    return dark;
}

// The palette for the current preferences. Until the preferences exist it follows the
// platform's brightness with the default skin.
IosPalette currentPalette() {
    return IosColors::resolve(PaletteSkin::blue, platformIsDark());
}

QCoro::Task<> configureDesktopSqlite() {
    // Seam: ChatStore::configureDesktopSqlite() goes here once the store exists.
    co_return;
}

QCoro::Task<> registerLicenses() {
    licenseRegistry::registerApplicationLicenses();
    co_return;
}

QCoro::Task<> loadLocalization() {
    // Seam: AppPreferences::instance().loadLocalization() goes here once it exists.
    co_return;
}

QCoro::Task<> refreshRegionalPolicy() {
    // Seam: StorefrontPolicy::instance().refresh() goes here once it exists.
    co_return;
}

QCoro::Task<> loadPreferences() {
    // Seam: AppPreferences::instance().load() goes here once it exists.
    co_return;
}

void showRootView(QWidget* root) {
    RootViewSetup setup;
    setup.palette = &currentPalette;
    setup.initialize = &loadPreferences;
    setup.home = homeFactory();
    auto* app = new ModelChatApp(std::move(setup), root);
    root->layout()->addWidget(app);
    // Seam: AppPreferences, StorefrontPolicy and UmengDiagnostics notify app->reapply() once
    // they exist.
}

// Runs the start-up steps in order; a failure ends start-up before the root view and the
// program with it, never silently. Detached: it catches everything itself.
QCoro::Task<> startUp(QPointer<QWidget> root) {
    try {
        QList<StartupStep> steps;
        steps.push_back({QStringLiteral("database set-up"), &configureDesktopSqlite});
        steps.push_back({QStringLiteral("licence texts"), &registerLicenses});
        steps.push_back({QStringLiteral("language tables"), &loadLocalization});
        steps.push_back({QStringLiteral("regional policy"), &refreshRegionalPolicy});
        co_await runStartupSteps(std::move(steps));
        if (root.isNull()) {
            co_return;
        }
        showRootView(root.data());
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
    // The UI binding: Fusion drawn with our palette.
    platformIsDark();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    auto* root = static_cast<QWidget*>(context->root_view);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    startUp(QPointer<QWidget>(root));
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
