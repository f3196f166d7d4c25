// The phone's photo library picker.
#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

class ImagePicker {
public:
    virtual ~ImagePicker() = default;
    // The path of one image the user chose, or none when the user cancelled.
    virtual QCoro::Task<std::optional<QString>> pickImage() = 0;
};
