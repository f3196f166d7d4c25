/*
 * Drives the widget file dialogs as a user would: a call opens a QFileDialog over the page's
 * window, the test finds it among the window's children, then accepts it, rejects it or destroys
 * the window. Pending holds the unfinished call, so a test can look before and after the answer.
 * An answer is a path, or none for a cancel or a lost window.
 */
#include "platform/widgets/FileDialogs.h"

#include "support/Pending.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::Pending;

class WidgetFileDialogsTest : public testing::Test {
protected:
    WidgetFileDialogsTest() {
        // Native dialogs could not be found or operated as child widgets, so Qt's own are forced
        // before any is opened.
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        window->resize(800, 600);
        window->show();
    }
    QFileDialog* openDialog() const {
        // Lets queued work run first, so that a dialog requested just before has appeared.
        QApplication::processEvents();
        return window != nullptr ? window->findChild<QFileDialog*>() : nullptr;
    }

    QTemporaryDir folder;
    // Declared before page and dialogs because each is initialised from the one above it. The
    // window owns the page and deletes it.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // The dialogs open over the window of a widget inside it.
    QWidget* page = new QWidget(window.get());
    WidgetFileDialogs dialogs{page};
};

TEST_F(WidgetFileDialogsTest, TheSaveDialogProposesTheNameAndAnswersTheAcceptedPath) {
    Pending<std::optional<QString>> saving(dialogs.saveFile(QStringLiteral("report.txt")));
    QFileDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(saving.done());
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->selectedFiles().value(0).section(QLatin1Char('/'), -1),
              QStringLiteral("report.txt"));
    const QString chosen = folder.filePath(QStringLiteral("chosen.txt"));
    // The typed name is relative, so the directory decides that the answer is chosen.txt inside
    // the temporary folder.
    dialog->setDirectory(folder.path());
    // The user types a name of their own over the proposed one.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QStringLiteral("chosen.txt"));
    // accept is protected in QFileDialog, so it is invoked by name through the meta-object.
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(saving.done());
    ASSERT_TRUE(saving.value().has_value());
    EXPECT_EQ(saving.value()->value_or(QString()), chosen);
}

TEST_F(WidgetFileDialogsTest, APickedFileIsAnsweredAndACancelAnswersNone) {
    Pending<std::optional<QString>> picking(dialogs.pickFile());
    QFileDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    dialog->reject();
    ASSERT_TRUE(picking.done());
    // Two optionals are nested: the outer one says the call produced a value, the inner one
    // whether a path was chosen.
    ASSERT_TRUE(picking.value().has_value());
    EXPECT_FALSE(picking.value()->has_value());

    Pending<std::optional<QString>> saving(dialogs.saveFile(QStringLiteral("x.txt")));
    ASSERT_NE(dialog = openDialog(), nullptr);
    dialog->reject();
    ASSERT_TRUE(saving.done());
    EXPECT_FALSE(saving.value()->has_value());
}

TEST_F(WidgetFileDialogsTest, TheWindowGoingAwayEndsTheWaitWithNone) {
    for (const bool save : {false, true}) {
        // Each pass destroys its window, and the page with it, so both are built anew before
        // dialogs are bound to them.
        window = std::make_unique<QWidget>();
        page = new QWidget(window.get());
        window->show();
        WidgetFileDialogs own(page);
        Pending<std::optional<QString>> waiting(save ? own.saveFile(QStringLiteral("a.txt"))
                                                     : own.pickFile());
        ASSERT_NE(openDialog(), nullptr);
        // Takes the page and the open dialog along; the waiting call must end as a cancel, not
        // fail or hang.
        window.reset();
        ASSERT_TRUE(waiting.done()) << save;
        EXPECT_FALSE(waiting.failed());
        EXPECT_FALSE(waiting.value()->has_value());
        // Without its window the dialogs answer none at once.
        Pending<std::optional<QString>> orphaned(own.pickFile());
        ASSERT_TRUE(orphaned.done());
        EXPECT_FALSE(orphaned.value()->has_value());
    }
}

} // namespace
