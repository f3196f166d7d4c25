// The plugin library for wine: each registration records which plugin was called with the
// registrar of which name.
#include "embed_plugins.h"
#include "standin_probe.h"

#include <method_codec.hpp>

namespace {

// Writes through the engine library's own export, so registrations land in the same transcript as
// the engine's events and in order with them. A null registrar is recorded with an empty name. The
// temporary text lives until the call returns, which is long enough because the line is written at
// once.
void recordRegistration(const char* plugin, EmbedPluginRegistrarRef registrar) {
    StandinRecord(embed::codec::Value{
        {"event", "plugin"}, {"plugin", plugin}, {"registrar", StandinRegistrarName(registrar)}}
                      .dump()
                      .c_str());
}

} // namespace

extern "C" {

// The plugin name is fixed here while the registrar's name comes from the host's request, so a
// registrar handed to the wrong plugin shows as two differing names.
void EmbedAudioPlayerPluginRegister(EmbedPluginRegistrarRef registrar) {
    recordRegistration(EMBED_PLUGIN_AUDIO_PLAYER, registrar);
}

void EmbedFileDropPluginRegister(EmbedPluginRegistrarRef registrar) {
    recordRegistration(EMBED_PLUGIN_FILE_DROP, registrar);
}

void EmbedFileSelectorPluginRegister(EmbedPluginRegistrarRef registrar) {
    recordRegistration(EMBED_PLUGIN_FILE_SELECTOR, registrar);
}

void EmbedSecureStoragePluginRegister(EmbedPluginRegistrarRef registrar) {
    recordRegistration(EMBED_PLUGIN_SECURE_STORAGE, registrar);
}

void EmbedAudioRecorderPluginRegister(EmbedPluginRegistrarRef registrar) {
    recordRegistration(EMBED_PLUGIN_AUDIO_RECORDER, registrar);
}

void EmbedSharePluginRegister(EmbedPluginRegistrarRef registrar) {
    recordRegistration(EMBED_PLUGIN_SHARE, registrar);
}

void EmbedUrlLauncherPluginRegister(EmbedPluginRegistrarRef registrar) {
    recordRegistration(EMBED_PLUGIN_URL_LAUNCHER, registrar);
}

} // extern "C"
