#include "voice/VoiceWav.h"

#include "i18n/I18n.h"
#include "voice/VoiceException.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace voiceWav {

constexpr qsizetype headerBytes = 44;
constexpr qint64 chunkHeaderBytes = 8;

void putU16(char* at, quint16 value) {
    qToLittleEndian(value, at);
}

void putU32(char* at, quint32 value) {
    qToLittleEndian(value, at);
}

// Callers check that the bytes lie in the input.
quint16 u16(QByteArrayView bytes, qint64 offset) {
    return qFromLittleEndian<quint16>(bytes.data() + offset);
}

quint32 u32(QByteArrayView bytes, qint64 offset) {
    return qFromLittleEndian<quint32>(bytes.data() + offset);
}

bool printableId(QByteArrayView id) {
    return std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

} // namespace voiceWav

QByteArray pcm16VoiceWav(QByteArrayView pcm, int sampleRate) {
    using namespace voiceWav;
    if (pcm.isEmpty()) {
        throw VoiceException(T(QStringLiteral("i18n.no_audio_captured_check")));
    }
    if (pcm.size() % 2 != 0) {
        throw VoiceException(T(QStringLiteral("i18n.incomplete_audio_data_try_again")));
    }
    const auto pcmBytes = quint32(pcm.size());
    QByteArray wav(headerBytes + pcm.size(), Qt::Uninitialized);
    char* out = wav.data();
    std::memcpy(out, "RIFF", 4);
    putU32(out + 4, pcmBytes + 36);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    putU32(out + 16, 16);
    putU16(out + 20, 1);
    putU16(out + 22, 1);
    putU32(out + 24, quint32(sampleRate));
    putU32(out + 28, quint32(sampleRate) * 2);
    putU16(out + 32, 2);
    putU16(out + 34, 16);
    std::memcpy(out + 36, "data", 4);
    putU32(out + 40, pcmBytes);
    std::memcpy(out + headerBytes, pcm.data(), std::size_t(pcm.size()));
    return wav;
}

Json voiceWavDiagnostics(QByteArrayView bytes) {
    using namespace voiceWav;
    const qint64 size = bytes.size();
    Json facts = Json::object();
    facts["file_bytes"] = size;
    if (size < 12 || bytes.first(4) != "RIFF" || bytes.sliced(8, 4) != "WAVE") {
        facts["container"] = "not_riff_wave";
        return facts;
    }
    facts["container"] = "RIFF/WAVE";
    facts["riff_declared_bytes"] = qint64(u32(bytes, 4)) + 8;
    Json chunks = Json::array();
    std::optional<qint64> byteRate;
    std::optional<qint64> dataActual;
    // Offsets are 64-bit, so a declared size near 4 GiB can neither wrap nor loop.
    qint64 offset = 12;
    while (size - offset >= chunkHeaderBytes) {
        const QByteArrayView id = bytes.sliced(offset, 4);
        const qint64 declared = u32(bytes, offset + 4);
        const qint64 contentStart = offset + chunkHeaderBytes;
        const qint64 end = contentStart + declared;
        chunks.push_back(printableId(id) ? id.toByteArray().toStdString() : std::string("????"));
        if (id == "fmt " && declared >= 16 && size - offset >= 24) {
            facts["format_code"] = u16(bytes, offset + 8);
            facts["channels"] = u16(bytes, offset + 10);
            facts["sample_rate_hz"] = u32(bytes, offset + 12);
            facts["byte_rate"] = u32(bytes, offset + 16);
            facts["bits_per_sample"] = u16(bytes, offset + 22);
            byteRate = u32(bytes, offset + 16);
        } else if (id == "data") {
            dataActual = std::min(declared, size - contentStart);
            facts["data_declared_bytes"] = declared;
            facts["data_actual_bytes"] = *dataActual;
            facts["data_truncated"] = *dataActual < declared;
        }
        if (end > size) {
            facts["truncated_chunk"] = true;
            break;
        }
        offset = end + (end & 1);
    }
    facts["chunks"] = std::move(chunks);
    if (byteRate && dataActual && *byteRate > 0) {
        facts["duration_ms"] = (*dataActual * 1000 + *byteRate / 2) / *byteRate;
    }
    return facts;
}
