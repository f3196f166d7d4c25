/*
 * Carries the user's app theme from the registry to a window's title bar: the value is read,
 * mapped by titleBarIsDark and handed to DWM. Nothing is kept between calls, so a theme change
 * shows once a caller applies it again.
 */
#include "TitleBarTheme.h"

#include "WindowMetrics.h"

#include <dwmapi.h>

namespace runner {

namespace {

// The immersive dark mode attribute of Windows 10 20H1 and later.
constexpr DWORD darkModeAttribute = 20;

class RegistryTitleBar final : public TitleBarSystem {
public:
    std::optional<DWORD> appsUseLightTheme() override {
        return readRegistryDword(
            HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
            L"AppsUseLightTheme");
    }

    void setDarkTitleBar(HWND window, BOOL dark) override {
        DwmSetWindowAttribute(window, darkModeAttribute, &dark, sizeof dark);
    }
};

} // namespace

TitleBarSystem& systemTitleBar() {
    static RegistryTitleBar system;
    return system;
}

std::optional<DWORD> readRegistryDword(HKEY root, const wchar_t* key, const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    // The type flag makes the read fail for a value that is not a DWORD.
    if (RegGetValueW(root, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

void applyTitleBarTheme(HWND window, TitleBarSystem& system) {
    const std::optional<DWORD> light = system.appsUseLightTheme();
    // Tests for presence, not for the number: a stored 0 still goes on to the mapping.
    if (!light) {
        return;
    }
    system.setDarkTitleBar(window, titleBarIsDark(*light) ? TRUE : FALSE);
}

} // namespace runner
