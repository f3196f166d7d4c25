// The hold-to-talk overlay over the whole window while the voice button is held: the blurred,
// dimmed window below, a circle with the action's icon and title, the live waveform, the
// recorded time and a hint, and at the bottom the send area under the two release targets. It
// only displays what the chat sets in VoiceOverlayValues; presses and the wheel stop at it so
// nothing below reacts, while keys and the press that started the recording go on as before.
#pragma once

#include "core/Clock.h"
#include "ui/KitIcons.h"
#include "voice/VoiceOverlayValues.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <memory>

class VoiceRecordingOverlay final : public QWidget {
    Q_OBJECT
public:
    // values outlives the overlay; window is what it covers.
    VoiceRecordingOverlay(const VoiceOverlayValues& values, QWidget* window,
                          Clock& clock = systemClock(), TimerSource& timers = systemTimers());
    ~VoiceRecordingOverlay() override;

    // What it shows now, a change of action part of the way through.
    QColor colour() const;
    KitIcons::Glyph glyph() const;
    QString title() const;
    QString hint() const;
    QColor hintColour() const;
    // How far each target is filled with its colour, and the send area brightened, 0..1.
    double cancelActive() const;
    double reviewActive() const;
    double sendActive() const;
    qint64 elapsedMs() const { return values_.elapsedMs(); }
    // The wave's phase, 0..1 over 1,500 ms.
    double motionProgress() const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Waveform;
    class Circle;
    class Band;
    struct Motion;
    // The colour and how far each target and the send area are lit.
    struct Look {
        QColor colour;
        double cancel;
        double review;
        double send;
    };
    struct Change {
        qint64 startMs;
        Look from;
    };

    Look look() const;
    bool changing() const;
    void startChange();
    void capture();
    static QColor dimColour();
    void placeParts();
    void levelChanged();
    void refreshWaveform();
    void tick();
    void scheduleTick();

    const VoiceOverlayValues& values_;
    Clock& clock_;
    TimerSource& timers_;
    VoiceReleaseAction action_; // the action shown, which a change moves towards
    Circle* circle_;
    Waveform* waveform_;
    Band* band_;
    // The window below, shrunk (blurred) and dimmed, taken on showing, after a resize and in a new
    // palette; painting grows it to the whole overlay.
    QImage backdrop_;
    std::unique_ptr<Motion> motion_;
    std::unique_ptr<Change> change_;
};
