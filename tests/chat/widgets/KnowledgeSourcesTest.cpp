/*
 * Drives the list of knowledge sources with real mouse and key events and reads back what it
 * shows. The records are built in memory and handed to the view, a click on the toggle creates or
 * removes the rows, and a click on a row puts a page on the enclosing PageStack. The steps depend
 * on each other: rows exist just while the list is open, so a test opens it before it asks for
 * one.
 */
#include "chat/widgets/KnowledgeSources.h"

#include "i18n/I18n.h"
#include "ui/AppRoutes.h"
#include "ui/IosKit.h"

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

KnowledgeSource source(qint64 documentId, const char* name, qint64 chunk,
                       std::optional<QString> label = std::nullopt) {
    KnowledgeSource s;
    s.documentId = documentId;
    s.name = QString::fromUtf8(name);
    s.chunk = chunk;
    s.text = QStringLiteral("Excerpt of %1").arg(s.name);
    s.storedLabel = std::move(label);
    return s;
}

QStringList rowTexts(const KnowledgeSources& view) {
    QStringList texts;
    for (const QAbstractButton* row : view.rows())
        texts << row->text();
    return texts;
}

TEST(KnowledgeSources, TheToggleCountsAndFlipsTheList) {
    // Without a stored label the tag is built from the document id and the chunk counted from one:
    // document 12, chunk 0 gives K12-1, and document 3, chunk 4 gives K3-5. A stored label
    // replaces the whole tag, so chunk 1 of document 7 shows as Spec-2.
    KnowledgeSources view({source(12, "Doc", 0), source(3, "Notes", 4),
                           source(7, "Plan", 1, QStringLiteral("Spec-2"))});
    view.show();
    EXPECT_EQ(view.toggle()->text(),
              F(QStringLiteral("i18n.knowledge_sources_count"), {QStringLiteral("3")}));
    EXPECT_FALSE(view.expanded());
    EXPECT_TRUE(view.rows().isEmpty());

    QTest::mouseClick(view.toggle(), Qt::LeftButton);
    EXPECT_TRUE(view.expanded());
    EXPECT_EQ(rowTexts(view), (QStringList{"[K12-1] Doc", "[K3-5] Notes", "[Spec-2] Plan"}));

    QTest::mouseClick(view.toggle(), Qt::LeftButton);
    EXPECT_FALSE(view.expanded());
    EXPECT_TRUE(view.rows().isEmpty());
}

TEST(KnowledgeSources, TheCitationsTakeTheKeyboard) {
    KnowledgeSources view({source(12, "Doc", 0)});
    view.resize(300, 80);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.activateWindow();
    QAbstractButton* toggle = view.toggle();
    // The policy is a set of flags, so testing the one bit also accepts policies that take focus
    // by click as well.
    EXPECT_TRUE(toggle->focusPolicy() & Qt::TabFocus);
    QTest::keyClick(toggle, Qt::Key_Space);
    ASSERT_EQ(view.rows().size(), 1);
    EXPECT_TRUE(view.rows()[0]->focusPolicy() & Qt::TabFocus);
}

TEST(KnowledgeSources, ASourceOpensAPageWithItsExcerpt) {
    auto* root = new QWidget;
    auto* column = new QVBoxLayout(root);
    auto* view = new KnowledgeSources({source(7, "Doc", 1, QStringLiteral("Spec-2"))});
    column->addWidget(view);
    PageStack stack(root);
    stack.resize(600, 500);
    stack.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&stack));

    QTest::mouseClick(view->toggle(), Qt::LeftButton);
    ASSERT_EQ(view->rows().size(), 1);
    EXPECT_EQ(view->rows()[0]->text(), QStringLiteral("[Spec-2] Doc"));
    QTest::mouseClick(view->rows()[0], Qt::LeftButton);

    // The root does not count towards the depth, so one opened page gives 1.
    ASSERT_EQ(stack.depth(), 1);
    QWidget* page = stack.topPage();
    const auto* bar = page->findChild<IosAppBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->titleText()->text(), QStringLiteral("Doc · Spec-2"));
    const auto* excerpt = page->findChild<QPlainTextEdit*>();
    ASSERT_NE(excerpt, nullptr);
    EXPECT_EQ(excerpt->toPlainText(), QStringLiteral("Excerpt of Doc"));
    EXPECT_TRUE(excerpt->isReadOnly());
    EXPECT_TRUE(excerpt->textInteractionFlags() & Qt::TextSelectableByMouse);
}

} // namespace
