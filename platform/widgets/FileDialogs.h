// The file dialogs as Qt shows them, over a window: opened with open() and answered through
// their signals, so no event loop runs nested inside the caller.
#pragma once

#include "platform/FileDialogs.h"

#include <QPointer>
#include <QWidget>

class QFileDialog;

class WidgetFileDialogs final : public FileDialogs {
public:
    // The dialogs open over parent's window; when it goes while one is open, the dialog goes
    // with it and answers none.
    explicit WidgetFileDialogs(QWidget* parent);

    QCoro::Task<std::optional<QString>> pickFile() override;
    QCoro::Task<std::optional<QString>> saveFile(QString suggestedName) override;

    // Shows the dialog and waits until it is answered, cancelled or destroyed. Public so that
    // tests can drive the dialog they find under the parent.
    static QCoro::Task<std::optional<QString>> run(QFileDialog* dialog);

private:
    QPointer<QWidget> parent_;
};
