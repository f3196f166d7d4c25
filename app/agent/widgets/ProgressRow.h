// One line of an agent task's progress: a spinner or the status icon in an 18-point box, the
// title and under it a short detail.
#pragma once

#include "agent/AgentProgressModel.h"
#include "ui/IosStyle.h"
#include "ui/KitIcons.h"

#include <QWidget>

class ElidedLinesText;
class ElidedText;
class IosActivityIndicator;

namespace IosStyle::progressRow {
inline constexpr int box = 18;
inline constexpr int icon = 15;
inline constexpr int gap = 8;
inline constexpr TextStyle title{13};
inline constexpr TextStyle detail{12};
inline constexpr int detailLines = 2;
} // namespace IosStyle::progressRow

class ProgressRow final : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRow(const AgentProgressLine& line, QWidget* parent = nullptr);

    static KitIcons::Glyph glyphFor(AgentStepIcon icon);

    // The spinner, present only while running.
    IosActivityIndicator* spinner() const { return spinner_; }
    ElidedText* titleText() const { return title_; }
    // None without a detail.
    ElidedLinesText* detailText() const { return detail_; }
    bool failed() const { return line_.failed; }
    KitIcons::Glyph glyph() const { return glyphFor(line_.icon); }
    // The icon's colour as painted now.
    QColor iconColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    AgentProgressLine line_;
    IosActivityIndicator* spinner_ = nullptr;
    ElidedText* title_;
    ElidedLinesText* detail_ = nullptr;
};
