/* Only the stand-in engine has these: what the tests under wine read back of what the engine
 * was asked to do, and the transcript they write. */
#ifndef STANDIN_PROBE_H
#define STANDIN_PROBE_H

#include "embed_windows.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Appends one line to the file that TAVRINE_STANDIN_TRANSCRIPT names (nothing when unset). */
void StandinRecord(const char* line);

/* The plugin name a registrar was given for. */
const char* StandinRegistrarName(EmbedPluginRegistrarRef registrar);

/* How often a top-level window message was offered to the engine. */
int StandinOfferedCount(UINT message);
int StandinFontReloadCount(void);
int StandinRedrawCount(void);
/* How often a window message was offered to a view controller after its release began. */
int StandinOfferedToReleasedCount(void);

#ifdef __cplusplus
}
#endif

#endif
