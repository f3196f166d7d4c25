// The QR scanner page: its app bar, a hint, the camera area with its aiming frame and status
// text, and a hint below. Its controller does the work; two route builders give the page's two
// result types.
#pragma once

#include "provider/ProviderQrScanMode.h"
#include "ui/AppRoutes.h"

#include <QWidget>

#include <functional>
#include <memory>

class AppLifecycle;
class ChatStore;
class PageHost;
class ProviderQrScannerState;
class QrCodeCamera;
class WrappedText;

// What the page is built from; host makes the page's host for the page once it exists.
struct ProviderQrScannerParts {
    QrCodeCamera& camera;
    ChatStore& store;
    AppLifecycle& lifecycle;
    std::function<std::unique_ptr<PageHost>(QWidget* page)> host;
};

class ProviderQrScanner final : public QWidget {
    Q_OBJECT
public:
    ProviderQrScanner(ProviderQrScanMode mode, ProviderQrScannerParts parts,
                      QWidget* parent = nullptr);
    ~ProviderQrScanner() override;

    ProviderQrScannerState& state() const { return *state_; }
    QWidget* cameraArea() const { return cameraArea_; }
    WrappedText* topHint() const { return topHint_; }
    WrappedText* bottomHint() const { return bottomHint_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<PageHost> host_;
    std::unique_ptr<ProviderQrScannerState> state_;
    QWidget* cameraArea_;
    WrappedText* topHint_;
    WrappedText* bottomHint_;
    bool opened_ = false;
};

// The scanner in API-key mode, answering the key; in config mode, answering true once stored.
AppPageRoute<QString> providerKeyScannerRoute(ProviderQrScannerParts parts);
AppPageRoute<bool> providerServiceScannerRoute(ProviderQrScannerParts parts);
