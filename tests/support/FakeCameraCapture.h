// A camera that answers a scripted photo and counts how often it opened.
#pragma once

#include "platform/CameraCapture.h"

class FakeCameraCapture final : public CameraCapture {
public:
    QCoro::Task<std::optional<QString>> takePhoto() override {
        ++opened;
        co_return answer;
    }

    std::optional<QString> answer;
    int opened = 0;
};
