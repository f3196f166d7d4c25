// The citations under a reply that drew on the project's knowledge base: a toggle with their
// number and, while open, one button per excerpt that opens a page with its full text.
#pragma once

#include "core/KnowledgeSource.h"

#include <QList>
#include <QWidget>

class QAbstractButton;
class QVBoxLayout;

class KnowledgeSources final : public QWidget {
    Q_OBJECT
public:
    explicit KnowledgeSources(QList<KnowledgeSource> sources, QWidget* parent = nullptr);

    bool expanded() const { return expanded_; }
    QAbstractButton* toggle() const { return toggle_; }
    // The source buttons while expanded, in the order given; empty while closed.
    QList<QAbstractButton*> rows() const { return rows_; }

    // "[label] name" and the page title "name · label".
    static QString rowText(const KnowledgeSource& source);
    static QString pageTitle(const KnowledgeSource& source);

protected:
    void changeEvent(QEvent* event) override;

private:
    void flip();
    void showRows();
    void open(const KnowledgeSource& source);

    QList<KnowledgeSource> sources_;
    bool expanded_ = false;
    QVBoxLayout* column_;
    QAbstractButton* toggle_;
    QList<QAbstractButton*> rows_;
};
