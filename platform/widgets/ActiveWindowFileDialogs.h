// The file dialogs over whichever window is active when one opens, for pages whose parts are
// made before any page exists.
#pragma once

#include "platform/FileDialogs.h"

class ActiveWindowFileDialogs final : public FileDialogs {
public:
    QCoro::Task<std::optional<QString>> pickFile() override;
    QCoro::Task<std::optional<QString>> saveFile(QString suggestedName) override;
};
