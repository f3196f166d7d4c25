// The small menu that desktop shows beside the control that opened it, in place of a phone's
// bottom action sheet.
#pragma once

#include "ui/AppRoutes.h"

#include <QIcon>
#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

template <typename T> struct DesktopPopupEntry {
    T value;
    QString label; // already translated; shown unchanged
    QIcon icon;
    bool destructive = false;
};

// Where the menu of entryCount entries goes for an anchor rectangle in an area of the given
// size; the height is the menu's limit (the list scrolls inside it when the entries need more).
QRect desktopPopupMenuGeometry(const QRect& anchor, const QSize& available, int entryCount);

struct PopupMenuItem {
    QString label;
    QIcon icon;
    bool destructive = false;
};

// The transparent overlay over the window that holds the menu box; a press outside the box or
// Escape closes it with none.
class DesktopPopupMenuOverlay final : public InWindowOverlay {
    Q_OBJECT
public:
    DesktopPopupMenuOverlay(QWidget* anchor, QList<PopupMenuItem> items,
                            std::function<void(std::optional<int>)> onResult);
    // Over window, beside anchor in its coordinates: for a host that knows only the rectangle
    // of the control that opened the menu.
    DesktopPopupMenuOverlay(QWidget* window, const QRect& anchor, QList<PopupMenuItem> items,
                            std::function<void(std::optional<int>)> onResult);

    QWidget* menuBox() const { return box_; }
    // The anchor rectangle in the overlay's coordinates, as it was when the menu opened.
    QRect anchorRect() const { return anchor_; }
    void choose(int index);

protected:
    void layoutPanel() override;
    void dismiss() override;

private:
    void finish(std::optional<int> index);

    QRect anchor_;
    int count_;
    QWidget* box_;
    std::function<void(std::optional<int>)> onResult_;
};

// Shows entries beside anchor; onResult gets the chosen entry's value, or none on dismissal.
template <typename T>
DesktopPopupMenuOverlay*
showDesktopPopupMenu(QList<DesktopPopupEntry<T>> entries, QWidget* anchor, QObject* receiver,
                     std::type_identity_t<std::function<void(std::optional<T>)>> onResult) {
    QList<PopupMenuItem> items;
    QList<T> values;
    for (auto& entry : entries) {
        items.push_back({entry.label, entry.icon, entry.destructive});
        values.push_back(std::move(entry.value));
    }
    auto deliver = detail::typedResult<T>(receiver, std::move(onResult));
    return new DesktopPopupMenuOverlay(
        anchor, std::move(items),
        [values = std::move(values), deliver = std::move(deliver)](std::optional<int> index) {
            deliver(index ? std::any(values.at(*index)) : std::any());
        });
}
