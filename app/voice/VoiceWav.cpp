#include "voice/VoiceWav.h"

#include "i18n/I18n.h"
#include "voice/VoiceException.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

bool isId(QByteArrayView id, const char* name) {
    return std::memcmp(id.data(), name, 4) == 0;
}

// Appends a key that the object does not hold yet, without searching it for the key (the map
// keeps its entries in a vector, in order).
template <typename Value> void put(Json::object_t& object, const char* key, Value&& value) {
    static_cast<std::vector<Json::object_t::value_type>&>(object).emplace_back(
        key, std::forward<Value>(value));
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

// The walk gathers the facts in plain values and writes each key once, at the end, in the order
// the facts first appeared; the map's keys are searched and allocated once per file, not once
// per chunk.
Json voiceWavDiagnostics(QByteArrayView bytes) {
    using namespace voiceWav;
    const qint64 size = bytes.size();
    Json facts = Json::object();
    Json::object_t& out = facts.get_ref<Json::object_t&>();
    out.reserve(16);
    put(out, "file_bytes", size);
    if (size < 12 || bytes.first(4) != "RIFF" || bytes.sliced(8, 4) != "WAVE") {
        put(out, "container", "not_riff_wave");
        return facts;
    }
    put(out, "container", "RIFF/WAVE");
    put(out, "riff_declared_bytes", qint64(u32(bytes, 4)) + 8);
    Json chunks = Json::array();
    Json::array_t& ids = chunks.get_ref<Json::array_t&>();
    ids.reserve(16);
    std::optional<qint64> format; // the offset of the last complete "fmt " chunk
    std::optional<qint64> data;   // the offset of the last "data" chunk
    bool formatFirst = false;
    bool truncated = false;
    // Offsets are 64-bit, so a declared size near 4 GiB can neither wrap nor loop.
    qint64 offset = 12;
    while (size - offset >= chunkHeaderBytes) {
        const QByteArrayView id = bytes.sliced(offset, 4);
        const qint64 declared = u32(bytes, offset + 4);
        const qint64 end = offset + chunkHeaderBytes + declared;
        ids.emplace_back(printableId(id) ? std::string(id.data(), 4) : std::string("????"));
        if (isId(id, "fmt ") && declared >= 16 && size - offset >= 24) {
            formatFirst = formatFirst || !data;
            format = offset;
        } else if (isId(id, "data")) {
            data = offset;
        }
        if (end > size) {
            truncated = true;
            break;
        }
        offset = end + (end & 1);
    }
    std::optional<qint64> byteRate;
    auto putFormat = [&] {
        put(out, "format_code", u16(bytes, *format + 8));
        put(out, "channels", u16(bytes, *format + 10));
        put(out, "sample_rate_hz", u32(bytes, *format + 12));
        byteRate = u32(bytes, *format + 16);
        put(out, "byte_rate", *byteRate);
        put(out, "bits_per_sample", u16(bytes, *format + 22));
    };
    std::optional<qint64> dataActual;
    auto putData = [&] {
        const qint64 declared = u32(bytes, *data + 4);
        dataActual = std::min(declared, size - (*data + chunkHeaderBytes));
        put(out, "data_declared_bytes", declared);
        put(out, "data_actual_bytes", *dataActual);
        put(out, "data_truncated", *dataActual < declared);
    };
    if (format && formatFirst) {
        putFormat();
    }
    if (data) {
        putData();
    }
    if (format && !formatFirst) {
        putFormat();
    }
    if (truncated) {
        put(out, "truncated_chunk", true);
    }
    put(out, "chunks", std::move(chunks));
    if (byteRate && dataActual && *byteRate > 0) {
        put(out, "duration_ms", (*dataActual * 1000 + *byteRate / 2) / *byteRate);
    }
    return facts;
}
