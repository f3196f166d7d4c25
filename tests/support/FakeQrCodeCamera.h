// A scripted QR camera: a state the test sets, starts that fail on request, counts of starts,
// stops and releases, and a stop that can be held until the test lets it finish.
#pragma once

#include "core/Errors.h"
#include "core/Promise.h"
#include "provider/QrCodeCamera.h"

#include <deque>

class FakeQrCodeCamera final : public QrCodeCamera {
public:
    QCoro::Task<> start() override {
        ++starts;
        if (startFails) {
            throw StateError(QStringLiteral("camera start failed"));
        }
        co_return;
    }
    QCoro::Task<> stop() override {
        ++stops;
        if (holdStops) {
            held_.emplace_back();
            auto future = held_.back().future();
            co_await future;
        }
        if (stopFails) {
            throw StateError(QStringLiteral("camera stop failed"));
        }
    }
    void release() override { ++releases; }
    QrCameraState state() const override { return state_; }

    void setState(QrCameraState state) {
        state_ = state;
        emit stateChanged();
    }
    // Sends one frame with codes of these raw values.
    void frame(const QList<std::optional<QString>>& values) {
        QList<QrCode> codes;
        for (const auto& value : values) {
            codes.append(QrCode{value});
        }
        emit detected(codes);
    }
    // Lets the oldest held stop finish; false when none is held.
    bool releaseStop() {
        if (held_.empty()) {
            return false;
        }
        Promise<bool> promise = std::move(held_.front());
        held_.pop_front();
        promise.set(true);
        return true;
    }

    int starts = 0;
    int stops = 0;
    int releases = 0;
    bool startFails = false;
    bool stopFails = false;
    bool holdStops = false;

private:
    QrCameraState state_{true, std::nullopt};
    std::deque<Promise<bool>> held_;
};
