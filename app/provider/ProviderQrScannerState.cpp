/*
 * Turns camera frames into one import at a time. onDetect() picks a code and sets busy_,
 * importCode() stops the camera and closes the page or chooses an error text, and showError()
 * clears busy_ and starts the camera again. Life cycle changes arrive in between and must respect
 * busy_, or the camera would run behind an import or its alert.
 */
#include "provider/ProviderQrScannerState.h"

#include "core/ChatStore.h"
#include "core/Errors.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/ProviderConfig.h"
#include "core/StorefrontPolicy.h"
#include "core/Text.h"

ProviderQrScannerState::ProviderQrScannerState(ProviderQrScanMode mode, QrCodeCamera& camera,
                                               ChatStore& store, PageHost& host,
                                               AppLifecycle& lifecycle, QObject* parent)
    : QObject(parent)
    , mode_(mode)
    , camera_(camera)
    , store_(store)
    , host_(host)
    , lifecycle_(&lifecycle) {
    connect(lifecycle_, &AppLifecycle::changed, this, &ProviderQrScannerState::lifecycleChanged);
    connect(&camera_, &QrCodeCamera::detected, this, &ProviderQrScannerState::onDetect);
}

ProviderQrScannerState::~ProviderQrScannerState() {
    camera_.release();
}

void ProviderQrScannerState::opened() {
    startCamera();
}

void ProviderQrScannerState::back() {
    host_.closePage({});
}

void ProviderQrScannerState::onDetect(const QList<QrCode>& codes) {
    if (busy_) {
        return;
    }
    // Codes without text or with only blanks are passed over, so a frame of " " and "abc" imports
    // "abc". The value is handed on untrimmed.
    for (const QrCode& code : codes) {
        if (code.rawValue && !text::trimmed(*code.rawValue).isEmpty()) {
            // Set before the first wait, so that later frames are ignored from here on.
            busy_ = true;
            launch(logSettings, "QR import",
                   [this, value = *code.rawValue] { return importCode(value); });
            return;
        }
    }
}

// Takes the value by copy, so the text lives in the coroutine across its waits. On success busy_
// stays set, and frames that still arrive while the page closes are ignored.
QCoro::Task<> ProviderQrScannerState::importCode(QString value) {
    const Guard guard = generation_.guard();
    HostText message;
    try {
        // Stopping lies inside the try block, so a camera that fails to stop also ends in the
        // import alert and nothing is stored.
        auto stopping = camera_.stop();
        co_await std::move(stopping);
        if (!guard) {
            co_return;
        }
        if (mode_ == ProviderQrScanMode::apiKey) {
            host_.closePage(validateScannedApiKey(value));
            co_return;
        }
        ProviderConfig::Imported imported = ProviderConfig::fromQrCode(value);
        auto saving = store_.saveProvider(std::move(imported.config), std::move(imported.apiKey));
        co_await std::move(saving);
        // The service is stored by now even if the page has gone; only closing the page is
        // skipped.
        if (!guard) {
            co_return;
        }
        host_.closePage(true);
        co_return;
    } catch (const StorefrontRestrictedException&) {
        message = HostText::key(QStringLiteral("i18n.openai_storefront_unavailable"));
    } catch (const FormatException& failure) {
        message = HostText::plain(failure.message());
    } catch (...) {
        message = HostText::key(QStringLiteral("i18n.import_failed_try_again"));
    }
    // The handlers above only choose the text, since co_await is not allowed inside them; the
    // alert follows here.
    if (!guard) {
        co_return;
    }
    auto showing = showError(std::move(message));
    co_await std::move(showing);
}

QCoro::Task<> ProviderQrScannerState::showError(HostText message) {
    const Guard guard = generation_.guard();
    HostAlert alert{HostText::key(QStringLiteral("i18n.unable_to_import")),
                    std::move(message),
                    false,
                    {{HostText::key(QStringLiteral("i18n.scan_again"))}}};
    auto showing = host_.showAlert(std::move(alert));
    co_await std::move(showing);
    if (!guard) {
        co_return;
    }
    // Cleared only after the alert has closed. If the application is not in the foreground at that
    // moment the camera stays off, and the next resumed event starts it, because busy_ no longer
    // holds it back.
    busy_ = false;
    if (lifecycle_->state() == AppLifecycleState::resumed) {
        startCamera();
    }
}

void ProviderQrScannerState::lifecycleChanged(AppLifecycleState state) {
    const QrCameraState camera = camera_.state();
    // A denied permission stays on its text; nothing restarts a camera that never came up.
    if (!camera.initialised || camera.error == QrCameraError::permissionDenied) {
        return;
    }
    switch (state) {
    case AppLifecycleState::resumed:
        // While an import or its alert is going on, the restart is left to showError().
        if (!busy_) {
            startCamera();
        }
        break;
    case AppLifecycleState::inactive:
        stopCamera();
        break;
    case AppLifecycleState::hidden:
    case AppLifecycleState::paused:
    case AppLifecycleState::detached:
        break;
    }
}

// Camera failures show as the camera's own state; the failed call itself is only logged.
void ProviderQrScannerState::startCamera() {
    launch(logSettings, "camera start", [this] { return camera_.start(); });
}

void ProviderQrScannerState::stopCamera() {
    launch(logSettings, "camera stop", [this] { return camera_.stop(); });
}
