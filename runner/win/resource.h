// Resource identifiers shared by the program and its resource script.
#pragma once

#define IDI_APP_ICON 101
