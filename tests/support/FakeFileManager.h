// Records the files it was asked to show; can pretend that no file manager starts.
#pragma once

#include "platform/FileManager.h"

#include <QStringList>

class FakeFileManager final : public FileManager {
public:
    QCoro::Task<bool> showFile(QString absolutePath) override {
        shown.append(absolutePath);
        co_return starts;
    }

    QStringList shown;
    bool starts = true;
};
