#include "platform/widgets/ActiveWindowFileDialogs.h"

#include "platform/widgets/FileDialogs.h"

#include <QApplication>

QCoro::Task<std::optional<QString>> ActiveWindowFileDialogs::pickFile() {
    // Without an active window there is nothing to open over, and the dialogs answer none.
    WidgetFileDialogs dialogs(QApplication::activeWindow());
    auto picking = dialogs.pickFile();
    co_return co_await std::move(picking);
}

QCoro::Task<std::optional<QString>> ActiveWindowFileDialogs::saveFile(QString suggestedName) {
    WidgetFileDialogs dialogs(QApplication::activeWindow());
    auto saving = dialogs.saveFile(std::move(suggestedName));
    co_return co_await std::move(saving);
}
