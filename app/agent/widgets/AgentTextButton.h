// A borderless button of the agent views whose label is its face: left-aligned text in the
// accent colour, wrapped into at most a few lines and cut with an ellipsis.
#pragma once

#include "ui/IosStyle.h"
#include "ui/KeyboardFocus.h"

#include <QAbstractButton>
#include <QFont>
#include <QStringList>

#include <functional>
#include <optional>

class AgentTextButton final : public KeyboardFocus<QAbstractButton> {
    Q_OBJECT
public:
    // label is shown as it stands.
    AgentTextButton(const QString& label, const IosStyle::TextStyle& style, int maxLines,
                    std::function<void()> onPressed, QWidget* parent = nullptr);

    // The lines as shown at the current width.
    QStringList shownLines() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // What the label wraps into at one width: a layout asks for the same width several times.
    struct LaidOut {
        QString text;
        QFont font;
        int width = 0;
        QStringList lines;
    };

    const QStringList& linesAt(int width) const;

    int maxLines_;
    mutable std::optional<LaidOut> laidOut_;
};
