// The QR scanner page's controller. It starts the camera when the page opens, takes the first
// usable code of a frame, and then either hands back the key (API-key mode) or stores the
// service (config mode) and closes the page; a failure shows one alert, after which scanning
// goes on. It follows the application's life cycle while the camera works.
#pragma once

#include "core/Generation.h"
#include "core/PageHost.h"
#include "platform/AppLifecycle.h"
#include "provider/ProviderQrScanMode.h"
#include "provider/QrCodeCamera.h"

#include <QObject>

#include <QCoroTask>

class ChatStore;

class ProviderQrScannerState final : public QObject {
    Q_OBJECT
public:
    // camera, store, host and lifecycle must outlive the controller.
    ProviderQrScannerState(ProviderQrScanMode mode, QrCodeCamera& camera, ChatStore& store,
                           PageHost& host, AppLifecycle& lifecycle, QObject* parent = nullptr);
    // Stops following the life cycle and releases the camera.
    ~ProviderQrScannerState() override;

    ProviderQrScanMode mode() const { return mode_; }
    QrCodeCamera& camera() const { return camera_; }
    // Set from the first usable code until the error alert has closed; nothing shows it.
    bool busy() const { return busy_; }

    // The page is shown for the first time: the camera starts.
    void opened();
    // One frame's codes, in the order the camera gave them.
    void onDetect(const QList<QrCode>& codes);
    // The back button: closes without a result.
    void back();

private:
    QCoro::Task<> importCode(QString value);
    QCoro::Task<> showError(HostText message);
    void lifecycleChanged(AppLifecycleState state);
    void startCamera();
    void stopCamera();

    ProviderQrScanMode mode_;
    QrCodeCamera& camera_;
    ChatStore& store_;
    PageHost& host_;
    AppLifecycle* lifecycle_;
    bool busy_ = false;
    Generation generation_;
};
