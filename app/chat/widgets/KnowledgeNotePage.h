// The page that writes a note for a project's knowledge base: a one-line name (255 units) and a
// content field (200,000 units, at least 12 lines). Save closes it with both texts; back with
// none.
#pragma once

#include <QWidget>

class IosTextArea;
class IosTextField;

class KnowledgeNotePage final : public QWidget {
    Q_OBJECT
public:
    explicit KnowledgeNotePage(QWidget* parent = nullptr);

    IosTextField* nameField() const { return name_; }
    IosTextArea* contentField() const { return content_; }
    QWidget* saveButton() const { return save_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IosTextField* name_;
    IosTextArea* content_;
    QWidget* save_;
};
