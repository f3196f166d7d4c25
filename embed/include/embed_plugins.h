/* The native plugin library of the Windows host: one registration function per plugin, each
 * called with the engine's registrar for the plugin's name. */
#ifndef EMBED_PLUGINS_H
#define EMBED_PLUGINS_H

#include "embed_windows.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EMBED_PLUGIN_AUDIO_PLAYER "AudioPlayerPlugin"
#define EMBED_PLUGIN_FILE_DROP "FileDropPlugin"
#define EMBED_PLUGIN_FILE_SELECTOR "FileSelectorPlugin"
#define EMBED_PLUGIN_SECURE_STORAGE "SecureStoragePlugin"
#define EMBED_PLUGIN_AUDIO_RECORDER "AudioRecorderPlugin"
#define EMBED_PLUGIN_SHARE "SharePlugin"
#define EMBED_PLUGIN_URL_LAUNCHER "UrlLauncherPlugin"

void EmbedAudioPlayerPluginRegister(EmbedPluginRegistrarRef registrar);
void EmbedFileDropPluginRegister(EmbedPluginRegistrarRef registrar);
void EmbedFileSelectorPluginRegister(EmbedPluginRegistrarRef registrar);
void EmbedSecureStoragePluginRegister(EmbedPluginRegistrarRef registrar);
void EmbedAudioRecorderPluginRegister(EmbedPluginRegistrarRef registrar);
void EmbedSharePluginRegister(EmbedPluginRegistrarRef registrar);
void EmbedUrlLauncherPluginRegister(EmbedPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif

#endif
