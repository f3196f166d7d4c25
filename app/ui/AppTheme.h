// Puts a palette into effect for the whole application: our painted widgets, the Fusion
// palette of stock widgets and the scroll bars.
#pragma once

#include "ui/IosColors.h"

void applyAppTheme(const IosPalette& palette);
