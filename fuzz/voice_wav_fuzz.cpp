// Audio files come from speech services and recordings: the inspector reads any bytes as facts
// without failing or reading past them, and a WAV written from PCM reads back as itself.
#include "support/FuzzCheck.h"
#include "voice/VoiceException.h"
#include "voice/VoiceWav.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input, so the address sanitizer sees any read past its end.
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const Json facts = voiceWavDiagnostics(bytes);
    check(facts["file_bytes"] == size);
    if (facts["container"] == "RIFF/WAVE" && facts.contains("data_actual_bytes")) {
        check(facts["data_actual_bytes"].get<qint64>() <= qint64(size));
    }
    if (size % 2 != 0 || size == 0) {
        return 0;
    }
    const QByteArray wav = pcm16VoiceWav(bytes, int(size % 48000) + 8000);
    check(wav.size() == bytes.size() + 44 && wav.sliced(44) == bytes);
    const Json written = voiceWavDiagnostics(wav);
    check(written["container"] == "RIFF/WAVE");
    check(written["file_bytes"] == wav.size());
    check(written["riff_declared_bytes"] == wav.size());
    check(written["data_actual_bytes"] == size && written["data_truncated"] == false);
    check(!written.contains("truncated_chunk"));
    return 0;
}
