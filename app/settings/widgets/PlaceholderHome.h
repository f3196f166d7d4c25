// The home behind the start-up gate until the chat screen takes its place: an empty page with
// the product's app bar that reports its first load at once.
#pragma once

#include "settings/widgets/StartupScreen.h"

HomeFactory placeholderHomeFactory();
