// A page that shows every block of the UI kit, for widget tests and screenshots.
#pragma once

#include "core/Clock.h"
#include "support/FakeClipboard.h"
#include "support/FakeLinkOpener.h"
#include "ui/WidgetPageHost.h"

#include <QWidget>

class QAbstractButton;
class VoiceOverlayValues;
class VoiceRecordingOverlay;

class KitGallery final : public QWidget {
public:
    explicit KitGallery(QWidget* parent = nullptr);

    // The app bar's "more" button, the anchor of the gallery's popup menu.
    QAbstractButton* moreButton() const { return more_; }
    void openMenu();
    void openModal();
    // The alert of a link the browser would not take, an action list and a snack bar, shown
    // through the widget page host.
    void openAlert();
    void openActionList();
    void showSnackBar();
    // The hold-to-talk overlay over the gallery's window, showing values.
    VoiceRecordingOverlay* showRecordingOverlay(const VoiceOverlayValues& values, Clock& clock,
                                                TimerSource& timers);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QAbstractButton* more_ = nullptr;
    PageTable pages_;
    FakeLinkOpener links_;
    FakeClipboard clipboard_;
    // The system's timers: a snack bar lives in the window, which may outlive the gallery.
    WidgetPageHost host_{this, pages_, links_, clipboard_, systemTimers()};
};
