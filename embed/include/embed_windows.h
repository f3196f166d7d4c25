/* What a Windows host needs of the engine beyond embed.h: the view as a child window, the
 * top-level window's messages, fonts, DPI, console streams, redraws and plugin registrars. */
#ifndef EMBED_WINDOWS_H
#define EMBED_WINDOWS_H

#include "embed.h"

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EmbedPluginRegistrar* EmbedPluginRegistrarRef;

/* The window the view draws into; the host makes it a child of its own window. */
HWND EmbedViewGetWindowHandle(EmbedViewRef view);

/* Offers a message of the host's top-level window to the engine. True when the engine handled
 * it; then *result is the message's result and the host passes it on no further. */
bool EmbedViewControllerOfferWindowMessage(EmbedViewControllerRef controller, HWND window,
                                           UINT message, WPARAM wparam, LPARAM lparam,
                                           LRESULT* result);

/* Asks the engine to draw a frame, so that a next-frame callback comes. */
void EmbedViewControllerForceRedraw(EmbedViewControllerRef controller);

/* After the system's fonts changed. */
void EmbedEngineReloadSystemFonts(EmbedEngineRef engine);

/* The registrar a plugin of this name registers itself with. */
EmbedPluginRegistrarRef EmbedEngineGetPluginRegistrar(EmbedEngineRef engine,
                                                      const char* plugin_name);

/* The effective DPI of a monitor. */
UINT EmbedGetMonitorDpi(HMONITOR monitor);

/* After the host opened a console: the engine's own output streams follow the new one. */
void EmbedResyncOutputStreams(void);

#ifdef __cplusplus
}
#endif

#endif
