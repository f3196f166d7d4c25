// The desktop menu of one stored file: its name, then locate, share and show in the file
// manager. It opens over a dimmed barrier beside the row that was clicked; a press outside it or
// Escape closes it without a choice.
#pragma once

#include "core/PageHost.h"
#include "ui/AppRoutes.h"
#include "ui/KitIcons.h"

#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

// One entry of the menu, filled with the accent at 12 % while the pointer is over it.
class DesktopMenuRow final : public QWidget {
    Q_OBJECT
public:
    DesktopMenuRow(KitIcons::Glyph icon, QString labelKey, std::function<void()> onTap,
                   QWidget* parent = nullptr);

    bool hovering() const { return hovering_; }
    const QString& labelKey() const { return labelKey_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    KitIcons::Glyph icon_;
    QString labelKey_;
    std::function<void()> onTap_;
    bool hovering_ = false;
};

// The menu's panel: the title on at most two lines, a thin separator and the three rows.
class DesktopLibraryMenu final : public QWidget {
    Q_OBJECT
public:
    DesktopLibraryMenu(std::optional<QRect> anchor, QString title, std::function<void()> onLocate,
                       std::function<void()> onShare, std::function<void()> onReveal,
                       QWidget* parent = nullptr);

    const std::optional<QRect>& anchor() const { return anchor_; }
    const QString& title() const { return title_; }
    QList<DesktopMenuRow*> rows() const { return rows_; }
    // The title as painted, line by line.
    QStringList titleLines() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QRect> anchor_;
    QString title_;
    QList<DesktopMenuRow*> rows_;
};

// The barrier over the window that holds the menu and answers the choice, once.
class DesktopLibraryMenuOverlay final : public InWindowOverlay {
    Q_OBJECT
public:
    DesktopLibraryMenuOverlay(QWidget* window, std::optional<QRect> anchor, QString title,
                              std::function<void(std::optional<LibraryMenuChoice>)> onResult);

    DesktopLibraryMenu* menu() const { return menu_; }
    void choose(LibraryMenuChoice choice);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void layoutPanel() override;
    void dismiss() override;

private:
    void finish(std::optional<LibraryMenuChoice> choice);

    DesktopLibraryMenu* menu_;
    std::function<void(std::optional<LibraryMenuChoice>)> onResult_;
};
