// The button beside an agent task's file: on desktops it shows the file in the file manager, on
// phones it offers the share sheet. The caller decides what a press does.
#pragma once

#include "ui/KeyboardFocus.h"

#include <QAbstractButton>

#include <functional>

namespace IosStyle::agentFileButton {
inline constexpr int iconSize = 20;
inline constexpr int side = 32;
} // namespace IosStyle::agentFileButton

class AgentFileActionButton final : public KeyboardFocus<QAbstractButton> {
    Q_OBJECT
public:
    explicit AgentFileActionButton(std::function<void()> onPressed, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    // The tooltip's key, chosen by the platform.
    QString tooltipKey() const { return tooltipKey_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    QString tooltipKey_;
};
