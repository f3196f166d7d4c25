// The hold-to-talk overlay's arithmetic, free of widgets: the chat's two rules for the release
// action and the input level, the time text, the waveform's bars, the targets' shapes and what
// each action shows. The chat and the overlay share them, so both follow one table.
#pragma once

#include "chat/ChatVoice.h"

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace voiceOverlay {

inline constexpr double releaseDistance = 60; // logical pixels from where the press began
inline constexpr double firstLevel = 0.1;     // the level before the recorder reports
inline constexpr int waveBars = 19;
inline constexpr QSizeF waveformSize{188, 44};
inline constexpr int motionMs = 1500; // one wave through the bars
inline constexpr int changeMs = 160;  // the colour and the targets move to a new action

// What releasing does for a pointer d logical pixels right (negative: left) of its start.
VoiceReleaseAction releaseActionForDistance(double d);

// The level after a report of dbfs decibels below full scale; a report that is not a finite
// number leaves the level as it was.
double smoothedLevel(double previous, double dbfs);

// "mm:ss.t"; minutes keep counting past 99. A negative time shows as 0.
QString elapsedText(qint64 ms);

// The 19 bars of the waveform on a canvas, the wave at progress (0..1) and the level clamped to
// 0..1 first. Each bar stays inside the canvas; a canvas too small for any bar gives none.
QList<QRectF> waveformBars(QSizeF canvas, double progress, double level);

// The outline of a release target in its box; mirrored is the right-hand one.
QPainterPath targetPath(QSizeF box, bool mirrored);
// The arched top of the send area in its box.
QPainterPath sendAreaPath(QSizeF box);
// The same area down to y = bottom only, bottom at least sendArchBase: the part with a curved
// edge, as below the arch the area is a plain rectangle.
QPainterPath sendAreaPath(QSizeF box, double bottom);
// How far down the arch meets the sides of the box.
double sendArchBase(QSizeF box);

// The colours of the two targets and of their actions.
QColor cancelColour(bool dark);
QColor reviewColour(bool dark, bool highContrast);
// The colour of the overlay for an action; send takes the skin's accent.
QColor actionColour(VoiceReleaseAction action, const QColor& accent, bool dark, bool highContrast);

struct ActionTexts {
    const char* titleKey;
    const char* hintKey;
    bool hintInActionColour; // else grey
};
const ActionTexts& actionTexts(VoiceReleaseAction action);

} // namespace voiceOverlay
