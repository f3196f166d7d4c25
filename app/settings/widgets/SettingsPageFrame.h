// The frame of a settings page: an app bar with a back button and optional actions, a
// scrolling column of sections on the page background, and an optional part fixed below it.
#pragma once

#include "ui/KitIcons.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>

class ChatStore;
class ElidedText;
class IosAppBar;
class PageHost;
class QVBoxLayout;

// What a settings page is built from; host makes the page's host for the page once it exists.
struct SettingsPageParts {
    ChatStore& store;
    std::function<std::unique_ptr<PageHost>(QWidget* page)> host;
};

class SettingsPageFrame final : public QWidget {
    Q_OBJECT
public:
    SettingsPageFrame(const QString& titleKey, std::function<void()> back,
                      const QList<QWidget*>& actions = {}, QWidget* parent = nullptr);

    IosAppBar* appBar() const { return appBar_; }
    // Adds a part below the ones before it in the scrolling column.
    void add(QWidget* part);
    // Adds an empty place for a part that is rebuilt; replaceContent fills it.
    QWidget* addSlot();
    // Places bottom below the scrolling area, outside it.
    void setBottom(QWidget* bottom);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IosAppBar* appBar_;
    QVBoxLayout* column_;
};

// Swaps what a slot holds; the old part goes once the current event is done.
void replaceContent(QWidget* slot, QWidget* fresh);
// A row's leading icon in the accent colour.
QWidget* settingsRowIcon(KitIcons::Glyph glyph);
// A row's value beside its title, in the secondary colour, cut when long; a key or a text.
ElidedText* rowValue(const QString& text);
