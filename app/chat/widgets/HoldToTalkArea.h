// The composer's hold-to-talk area: a rounded 44-high area that hands every press, move,
// release and cancel inside it to the chat screen as pointer events, and shows the accent while
// it is held.
#pragma once

#include "chat/VoicePointer.h"

#include <QVariantAnimation>
#include <QWidget>

#include <optional>

class HoldToTalkArea final : public QWidget {
    Q_OBJECT
public:
    static constexpr int areaHeight = 44;
    static constexpr qreal heldOpacity = 0.22;
    static constexpr int heldAnimationMs = 120;

    struct Callbacks {
        VoicePointerCallback onDown;
        VoicePointerCallback onMove;
        VoicePointerCallback onUp;
        VoicePointerCallback onCancel;
    };

    explicit HoldToTalkArea(QWidget* parent = nullptr);

    // pressEnabled: a press may start; followEnabled: moves, releases and cancels go on.
    void setState(bool transcribing, bool held, bool pressEnabled, bool followEnabled);
    void setCallbacks(Callbacks callbacks);

    QString labelKey() const;
    // The held background's share of the accent as currently drawn (0 to heldOpacity).
    qreal heldAmount() const { return heldAmount_; }
    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void mouse(QEvent* event);
    void touch(QEvent* event);
    void deliver(const VoicePointerCallback& callback, int id, double x, bool press);
    void cancelActive();

    bool transcribing_ = false;
    bool held_ = false;
    bool pressEnabled_ = false;
    bool followEnabled_ = false;
    Callbacks callbacks_;
    std::optional<int> activePointer_;
    qreal heldAmount_ = 0;
    QVariantAnimation animation_;
};
