// Whether the platform wants animations; every animation of the kit asks here first.
#pragma once

#include <functional>

namespace motion {

bool animationsEnabled();
// For tests: replaces the platform's answer (an empty function restores it).
void setAnimationsEnabledOverride(std::function<bool()> answer);

// Ease-out cubic over 0..1.
double easeOutCubic(double t);

} // namespace motion
