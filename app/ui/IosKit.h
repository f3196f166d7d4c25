// The building blocks every screen is made of: grouped sections and rows in the settings
// style, the app bar icon button, the full-width primary button, the chat bubble, the app bar
// and the desktop detail frame. Text fields take a localisation key or a ready text.
#pragma once

#include "ui/KeyboardFocus.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"

#include <QAbstractButton>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QFocusEvent;

class QVBoxLayout;
class QHBoxLayout;

// A titled group of rows in one rounded box, with an optional footer.
class IosSection final : public QWidget {
    Q_OBJECT
public:
    explicit IosSection(const QString& header = {}, const QString& footer = {},
                        QWidget* parent = nullptr);

    // Shown instead of the header text.
    void setHeaderWidget(QWidget* widget);
    void addChild(QWidget* child);

    QWidget* box() const { return box_; }
    WrappedText* headerText() const { return headerText_; }
    WrappedText* footerText() const { return footerText_; }

private:
    QVBoxLayout* outer_;
    WrappedText* headerText_ = nullptr;
    QWidget* headerWidget_ = nullptr;
    QWidget* box_;
    QVBoxLayout* boxLayout_;
    WrappedText* footerText_ = nullptr;
};

struct IosRowOptions {
    QString title;
    QString subtitle = {}; // empty: none
    QWidget* leading = nullptr;
    QWidget* trailing = nullptr;
    std::function<void()> onTap = {};
    bool chevron = false;
};

// One settings row; the whole row reacts to a tap when it has an action.
class IosRow final : public KeyboardFocus<QWidget> {
    Q_OBJECT
public:
    explicit IosRow(IosRowOptions options, QWidget* parent = nullptr);

    ElidedText* titleText() const { return title_; }
    ElidedText* subtitleText() const { return subtitle_; }
    bool tappable() const { return bool(onTap_); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void activate();

    std::function<void()> onTap_;
    ElidedText* title_;
    ElidedText* subtitle_ = nullptr;
    bool chevron_;
    bool pressed_ = false;
    bool hovered_ = false;
};

// A borderless icon button for app bars, in the accent colour.
class IosNavButton final : public KeyboardFocus<QAbstractButton> {
    Q_OBJECT
public:
    // Without onPressed the button is disabled. The tooltip is a key or a ready text.
    IosNavButton(const QIcon& icon, std::function<void()> onPressed, const QString& tooltip = {},
                 QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString tooltipKey_;
};

// The app bar's back button: the back glyph, read as "i18n.back".
IosNavButton* iosBackButton(std::function<void()> onBack);

// The full-width filled button of forms.
class IosPrimaryButton final : public KeyboardFocus<QAbstractButton> {
    Q_OBJECT
public:
    IosPrimaryButton(const QString& label, std::function<void()> onPressed,
                     QWidget* parent = nullptr);

    void setLabel(const QString& label);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString labelKey_;
};

// A chat bubble with a tail on the speaker's side.
class IosChatBubble final : public QWidget {
    Q_OBJECT
public:
    IosChatBubble(bool isUser, QWidget* child, QWidget* parent = nullptr);

    bool isUser() const { return isUser_; }
    QColor colour() const;
    // The rounded box within the widget; the tail sticks out of it.
    QRect bubbleRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isUser_;
};

struct IosAppBarOptions {
    QString title;
    QList<QWidget*> actions = {};
    PaletteRole backgroundColor = &IosPalette::surface;
    QWidget* leading = nullptr;
    QWidget* titleWidget = nullptr;
};

class IosAppBar final : public QWidget {
    Q_OBJECT
public:
    explicit IosAppBar(IosAppBarOptions options, QWidget* parent = nullptr);

    ElidedText* titleText() const { return titleText_; }
    // Shows or hides the leading button with its slot; without it the title starts at the
    // bar's inset.
    void setLeadingShown(bool shown);
    // Paints the bar's ground, its colour and its bottom line, across band.
    void paintGround(QPainter& painter, const QRect& band) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PaletteRole background_;
    ElidedText* titleText_ = nullptr;
    QWidget* leadingSlot_ = nullptr;
};

IosAppBar* iosAppBar(IosAppBarOptions options, QWidget* parent = nullptr);

// On desktop every page sits in this frame: the page background, the page top-centred and at
// most 920 wide, at full height. The ground of the page's own app bar, when it has one at its
// top, reaches across the whole frame, so the bar spans the area while its title and buttons
// stay in the page's column.
class DesktopDetailFrame final : public QWidget {
    Q_OBJECT
public:
    explicit DesktopDetailFrame(QWidget* child, QWidget* parent = nullptr);

    QWidget* child() const { return child_; }
    // Where the child goes in a frame of the given size.
    static QRect childGeometry(const QSize& frame);
    // The app bar at the child's top, or null.
    IosAppBar* childAppBar() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* child_;
    // Found once, as the frame paints beneath every repaint of its child.
    mutable QPointer<IosAppBar> bar_;
    mutable bool barLooked_ = false;
    mutable bool barFound_ = false;
};

// A rounded box filled with one palette role: the card of alerts, sheets and snack bars.
class IosSurface final : public QWidget {
    Q_OBJECT
public:
    IosSurface(PaletteRole role, int radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PaletteRole role_;
    int radius_;
};

// A glyph in the accent colour for a row's leading place, painted from the current palette.
class IosRowGlyph final : public QWidget {
    Q_OBJECT
public:
    explicit IosRowGlyph(KitIcons::Glyph glyph, QWidget* parent = nullptr);

    KitIcons::Glyph glyph() const { return glyph_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    KitIcons::Glyph glyph_;
};

// Paints the page background; the base of pages and overlays.
void fillWithRole(QWidget* widget, PaletteRole role);
