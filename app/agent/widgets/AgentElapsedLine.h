// The running time of a live agent task in small grey text whose digits each take the same
// width, so that the line does not jitter as the time goes on. Only this line follows the time;
// it lies on the card's surface and paints that colour beneath itself.
#pragma once

#include "ui/IosStyle.h"

#include <QWidget>

namespace IosStyle::agentElapsed {
inline constexpr TextStyle text{12};
} // namespace IosStyle::agentElapsed

class AgentElapsedLine final : public QWidget {
    Q_OBJECT
public:
    explicit AgentElapsedLine(qint64 elapsedMs, QWidget* parent = nullptr);

    void setElapsedMs(qint64 elapsedMs);
    qint64 elapsedMs() const { return elapsedMs_; }
    // The text as shown.
    QString text() const { return text_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    int textWidth() const;

    qint64 elapsedMs_;
    QString text_;
    // The width of the text as last measured.
    bool measured_ = false;
    // A repaint was asked for and has not been painted yet.
    bool paintAsked_ = false;
    int width_ = 0;
};
