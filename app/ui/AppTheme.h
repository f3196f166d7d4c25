// Puts a palette into effect for the whole application: our painted widgets, the Fusion
// palette of stock widgets and the scroll bars.
#pragma once

#include "ui/IosColors.h"

class AppPreferences;

void applyAppTheme(const IosPalette& palette);

// The palette for the preferences' skin and dark flag.
IosPalette paletteOf(const AppPreferences& preferences);
