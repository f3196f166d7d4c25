// The list of web sources shown under an assistant reply: a header that folds the list open and
// shut, and one entry per source that hands its address to the chat's link opener.
#pragma once

#include "search/SearchSource.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

// One source: its numbered title in up to two lines, in the chosen skin's accent, and its host
// in one line under it, in the palette's secondary grey. Both colours are read when painting.
class SearchSourceEntry : public QAbstractButton {
public:
    SearchSourceEntry(QString title, QString host, QWidget* parent = nullptr);
    void setTitle(const QString& title);
    const QString& title() const { return title_; }
    const QString& host() const { return host_; }
    QStringList titleLines() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont hostFont() const;

    QString title_;
    QString host_;
};

// The header (globe, text and chevron) is drawn in the palette's blue, taken again whenever the
// palette changes.
class SearchSources : public QWidget {
public:
    SearchSources(QList<SearchSource> sources, std::function<void(const QString&)> onOpenLink,
                  QWidget* parent = nullptr);

    const QList<SearchSource>& sources() const { return sources_; }
    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded);

    QAbstractButton* header() const { return header_; }
    QString headerText() const;
    // One button per source, in list order; hidden while collapsed.
    QList<QAbstractButton*> entries() const { return entries_; }
    QString entryTitle(int index) const;
    QString entryHost(int index) const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    void applyHeaderColour();

    QList<SearchSource> sources_;
    std::function<void(const QString&)> onOpenLink_;
    bool expanded_ = false;

    QAbstractButton* header_ = nullptr;
    QLabel* globe_ = nullptr;
    QLabel* headerLabel_ = nullptr;
    QLabel* chevron_ = nullptr;
    QWidget* list_ = nullptr;
    QList<QAbstractButton*> entries_;
    QList<SearchSourceEntry*> entryViews_;
};
