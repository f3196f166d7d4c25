#include "ui/Motion.h"

#include "core/Platform.h"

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
    if (qApp == nullptr) {
        return true;
    }
    // Windows reports its "animate controls and elements" setting as the general effect.
    if (platform::current() == PlatformKind::windows) {
        return QApplication::isEffectEnabled(Qt::UI_General);
    }
    // Elsewhere a platform that reports no effects at all has no such setting: animate.
    bool anyReported = false;
    for (const Qt::UIEffect effect :
         {Qt::UI_General, Qt::UI_AnimateMenu, Qt::UI_FadeMenu, Qt::UI_AnimateCombo,
          Qt::UI_AnimateTooltip, Qt::UI_FadeTooltip, Qt::UI_AnimateToolBox}) {
        anyReported = anyReported || QApplication::isEffectEnabled(effect);
    }
    return !anyReported || QApplication::isEffectEnabled(Qt::UI_General);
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
