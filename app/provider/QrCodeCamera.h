// The camera that reads QR codes (and no other format) for the scanner page: started, stopped
// and released by the page, it reports its state and every frame in which it found codes.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

enum class QrCameraError { permissionDenied, unavailable };

struct QrCameraState {
    bool initialised = false;
    std::optional<QrCameraError> error;
};

struct QrCode {
    std::optional<QString> rawValue; // none for a code without a text value
};

class QrCodeCamera : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~QrCodeCamera() override = default;

    // Each fails when the camera cannot do it; the state says why.
    virtual QCoro::Task<> start() = 0;
    virtual QCoro::Task<> stop() = 0;
    // Turns the camera off for good.
    virtual void release() = 0;
    virtual QrCameraState state() const = 0;

signals:
    void stateChanged();
    void detected(const QList<QrCode>& codes);
};
