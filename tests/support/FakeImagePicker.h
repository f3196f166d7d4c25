// A photo library picker that answers a scripted choice and counts how often it opened.
#pragma once

#include "platform/ImagePicker.h"

class FakeImagePicker final : public ImagePicker {
public:
    QCoro::Task<std::optional<QString>> pickImage() override {
        ++opened;
        co_return answer;
    }

    std::optional<QString> answer;
    int opened = 0;
};
