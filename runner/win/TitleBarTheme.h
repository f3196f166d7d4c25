// The title bar follows the system's light or dark app theme. The registry read and the DWM
// call sit behind a small interface so that the mapping is tested without either.
#pragma once

#include <windows.h>

#include <optional>

namespace runner {

class TitleBarSystem {
public:
    virtual ~TitleBarSystem() = default;
    // The "apps use the light theme" value; absent when it cannot be read as a DWORD.
    virtual std::optional<DWORD> appsUseLightTheme() = 0;
    virtual void setDarkTitleBar(HWND window, BOOL dark) = 0;
};

// The registry and DWM of this machine.
TitleBarSystem& systemTitleBar();

// A REG_DWORD value; absent when the key or value is missing or of another type.
std::optional<DWORD> readRegistryDword(HKEY root, const wchar_t* key, const wchar_t* name);

// Leaves the title bar as the system draws it when the theme value cannot be read.
void applyTitleBarTheme(HWND window, TitleBarSystem& system);

} // namespace runner
