// The phone's camera, taking one photo for the composer.
#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

class CameraCapture {
public:
    virtual ~CameraCapture() = default;
    // The path of the photo taken, or none when the user cancelled.
    virtual QCoro::Task<std::optional<QString>> takePhoto() = 0;
};
