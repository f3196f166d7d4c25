#include "ui/Motion.h"

#include <QApplication>

#include <algorithm>

namespace motion {
namespace {
std::function<bool()>& override() {
    static std::function<bool()> answer;
    return answer;
}
} // namespace

bool animationsEnabled() {
    if (override()) {
        return override()();
    }
    // Follows the platform's interface effects switch (on Windows the "animate controls and
    // elements" setting).
    return qApp == nullptr || QApplication::isEffectEnabled(Qt::UI_General);
}

void setAnimationsEnabledOverride(std::function<bool()> answer) {
    override() = std::move(answer);
}

double easeOutCubic(double t) {
    t = std::clamp(t, 0.0, 1.0);
    const double u = 1.0 - t;
    return 1.0 - u * u * u;
}

} // namespace motion
