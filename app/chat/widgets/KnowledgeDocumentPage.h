// The viewer of one knowledge document, titled with its name: Markdown (".md", ".markdown" in
// any case) rendered with images as text, anything else as plain selectable text. Copy puts the
// whole text on the clipboard; delete closes the page with true.
#pragma once

#include <QWidget>

#include <memory>

class PageHost;

class KnowledgeDocumentPage final : public QWidget {
    Q_OBJECT
public:
    // host serves the page's link notices and the clipboard.
    KnowledgeDocumentPage(QString name, QString text,
                          std::function<std::unique_ptr<PageHost>(QWidget*)> host,
                          QWidget* parent = nullptr);
    ~KnowledgeDocumentPage() override;

    static bool isMarkdownName(const QString& name);

    // The rendered Markdown or the plain text view.
    QWidget* content() const { return content_; }
    QWidget* copyButton() const { return copy_; }
    QWidget* deleteButton() const { return delete_; }
    // A link of the rendered text: a web address opens, others do nothing.
    void openLink(const QString& target);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void copy();

    std::unique_ptr<PageHost> host_;
    QString text_;
    QWidget* content_;
    QWidget* copy_;
    QWidget* delete_;
};
