// How the task history paints a task: its goal as one cut line over its status and model, a
// delete button and a chevron at its end, on the section's ground with an inset separator.
#pragma once

#include <QRect>
#include <QStyledItemDelegate>

namespace IosStyle::agentHistory {
inline constexpr int rowHeight = 62;
inline constexpr int padding = 16;
inline constexpr int deleteBox = 36; // the delete button's target
inline constexpr int deleteIcon = 20;
inline constexpr int chevron = 14;
inline constexpr int gap = 8;
} // namespace IosStyle::agentHistory

class AgentHistoryRow final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The delete button of a row painted into row.
    static QRect deleteRect(const QRect& row);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
