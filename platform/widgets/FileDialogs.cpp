/*
 * Shows a Qt file dialog without blocking and turns its signals into one awaited optional path.
 * Picking and saving differ only in how they set the dialog up; both then hand it to run, which
 * connects the signals, opens the dialog and suspends until the promise is set.
 */
#include "platform/widgets/FileDialogs.h"

#include "core/Promise.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

#include <memory>

namespace {

// The parent must not be null. The dialog deletes itself once closed, so its pointer must not be
// used after that. AnyFile lets a save name a file that does not exist yet.
QFileDialog* makeDialog(QWidget* parent, QFileDialog::AcceptMode mode) {
    auto* dialog = new QFileDialog(parent->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(mode);
    dialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                        : QFileDialog::AnyFile);
    return dialog;
}

} // namespace

WidgetFileDialogs::WidgetFileDialogs(QWidget* parent)
    : parent_(parent) {}

QCoro::Task<std::optional<QString>> WidgetFileDialogs::run(QFileDialog* dialog) {
    // Shared with the dialog's connections, which may fire after this frame has resumed.
    const auto promise = std::make_shared<Promise<std::optional<QString>>>();
    auto future = promise->future();
    // Both connections are made before open(), so no answer is missed. After a normal finish the
    // destroyed signal still follows, and the chosen path is set first. The destroyed handler
    // holds only the promise, because the file dialog part is already gone by then.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [promise, dialog](int result) {
        const QStringList chosen = dialog->selectedFiles();
        if (result == QDialog::Accepted && !chosen.isEmpty()) {
            promise->set(chosen.first());
        } else {
            promise->set(std::nullopt);
        }
    });
    // The parent window closing takes the dialog with it before it finishes.
    QObject::connect(dialog, &QObject::destroyed, [promise] { promise->set(std::nullopt); });
    dialog->open();
    co_return co_await future;
}

QCoro::Task<std::optional<QString>> WidgetFileDialogs::pickFile() {
    // The QPointer turns null when the widget is destroyed, so this also covers a window that has
    // gone since construction.
    if (parent_ == nullptr) {
        co_return std::nullopt;
    }
    auto running = run(makeDialog(parent_, QFileDialog::AcceptOpen));
    co_return co_await std::move(running);
}

QCoro::Task<std::optional<QString>> WidgetFileDialogs::saveFile(QString suggestedName) {
    if (parent_ == nullptr) {
        co_return std::nullopt;
    }
    QFileDialog* dialog = makeDialog(parent_, QFileDialog::AcceptSave);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // An empty location means the platform names no documents folder.
    dialog->setDirectory(documents.isEmpty() ? QDir::homePath() : documents);
    dialog->selectFile(suggestedName);
    auto running = run(dialog);
    co_return co_await std::move(running);
}
