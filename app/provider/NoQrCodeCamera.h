// The camera of platforms without a QR camera backend: it never starts and reports itself as
// unavailable. The scanner page is not offered there; this keeps the page whole if it is opened.
#pragma once

#include "core/Errors.h"
#include "provider/QrCodeCamera.h"

class NoQrCodeCamera final : public QrCodeCamera {
public:
    using QrCodeCamera::QrCodeCamera;

    QCoro::Task<> start() override {
        if (!state_.error) {
            state_ = {true, QrCameraError::unavailable};
            emit stateChanged();
        }
        throw StateError(QStringLiteral("no camera"));
        co_return;
    }
    QCoro::Task<> stop() override { co_return; }
    void release() override {}
    QrCameraState state() const override { return state_; }

private:
    QrCameraState state_;
};
