// What the user sees while the application starts: the icon, the product name, the tagline
// and an activity indicator, on the page background.
#pragma once

#include "core/Clock.h"

#include <QPixmap>
#include <QWidget>

#include <memory>

class AppLaunchArtwork final : public QWidget {
    Q_OBJECT
public:
    explicit AppLaunchArtwork(Clock& clock, TimerSource& timers, QWidget* parent = nullptr);
    ~AppLaunchArtwork() override;

    // Starts, on a worker thread, what the first frame would otherwise wait for: decoding the
    // icon for a screen of the given pixel ratio and reading the system's font list. The first
    // artwork on such a screen takes that icon, waiting for it if need be; any other decodes
    // its own.
    static void preload(qreal devicePixelRatio);

    // Entrance progress after the ease, 0..1 (1 at once when animations are off).
    double entranceProgress() const;
    // The fade applied by the gate: 1 is fully shown.
    void setOpacity(double opacity);
    double opacity() const { return opacity_; }
    // The tagline as shown; empty while the language tables are not loaded.
    QString tagline() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Where the content lies in the widget; the block's parts before the entrance moves them.
    struct Placement {
        int top = 0;
        int nameHeight = 0;
        int taglineHeight = 0; // 0 while the tagline is left out
        QRect column;          // everything the entrance moves, with its drop and margins
        QRect indicator;       // the spokes' box; their round ends reach 2 px past it
    };
    Placement placement() const;
    void tick();
    void schedule();
    void prepareFirstFrame();
    const QPixmap& icon();

    Clock& clock_;
    TimerSource& timers_;
    std::unique_ptr<TimerHandle> frame_;
    qint64 startMs_;
    bool animate_;
    double opacity_ = 1.0;
    bool painted_ = false;
    double paintedProgress_ = 0; // the entrance progress of the last paint
    QPixmap icon_;
    qreal iconRatio_ = 0;
};
