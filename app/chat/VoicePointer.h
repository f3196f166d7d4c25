// A press on the hold-to-talk area as the chat screen receives it.
#pragma once

#include <functional>

struct VoicePointerEvent {
    int pointerId = 0; // 0 for the mouse, the touch point's id for a finger
    double x = 0;      // horizontal position in the area
    friend bool operator==(const VoicePointerEvent&, const VoicePointerEvent&) = default;
};

using VoicePointerCallback = std::function<void(const VoicePointerEvent&)>;
