// Answers the file dialogs from scripted paths (none meaning a cancel) and records each call.
#pragma once

#include "platform/FileDialogs.h"

#include <QList>
#include <QStringList>

class FakeFileDialogs final : public FileDialogs {
public:
    QCoro::Task<std::optional<QString>> pickFile() override {
        ++pickCalls;
        co_return next(picked);
    }

    QCoro::Task<std::optional<QString>> saveFile(QString suggestedName) override {
        suggestedNames.append(suggestedName);
        co_return next(savePaths);
    }

    // Answers in order; an exhausted list answers a cancel.
    QList<std::optional<QString>> picked;
    QList<std::optional<QString>> savePaths;
    int pickCalls = 0;
    QStringList suggestedNames;

private:
    static std::optional<QString> next(QList<std::optional<QString>>& answers) {
        return answers.isEmpty() ? std::nullopt : answers.takeFirst();
    }
};
