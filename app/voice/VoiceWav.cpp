#include "voice/VoiceWav.h"

#include "i18n/I18n.h"
#include "voice/VoiceException.h"

#include <QtEndian>

#include <cmath>

namespace {

void appendLe32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void appendLe16(QByteArray& out, quint16 value) {
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

quint32 le32(QByteArrayView bytes, qint64 offset) {
    return qFromLittleEndian<quint32>(bytes.data() + offset);
}

quint16 le16(QByteArrayView bytes, qint64 offset) {
    return qFromLittleEndian<quint16>(bytes.data() + offset);
}

QString chunkId(QByteArrayView bytes, qint64 offset) {
    const QByteArrayView id = bytes.sliced(offset, 4);
    for (const char c : id) {
        if (c < 0x20 || c > 0x7e) {
            return QStringLiteral("????");
        }
    }
    return QString::fromLatin1(id);
}

} // namespace

QByteArray pcm16VoiceWav(QByteArrayView pcm, int sampleRate) {
    if (pcm.isEmpty()) {
        throw VoiceException(T(QStringLiteral("i18n.no_audio_captured_check")));
    }
    if (pcm.size() % 2 != 0) {
        throw VoiceException(T(QStringLiteral("i18n.incomplete_audio_data_try_again")));
    }
    const auto size = static_cast<quint32>(pcm.size());
    QByteArray wav;
    wav.reserve(pcm.size() + 44);
    wav.append("RIFF");
    appendLe32(wav, size + 36);
    wav.append("WAVEfmt ");
    appendLe32(wav, 16);
    appendLe16(wav, 1); // PCM
    appendLe16(wav, 1); // mono
    appendLe32(wav, static_cast<quint32>(sampleRate));
    appendLe32(wav, static_cast<quint32>(sampleRate) * 2);
    appendLe16(wav, 2);
    appendLe16(wav, 16);
    wav.append("data");
    appendLe32(wav, size);
    wav.append(pcm);
    return wav;
}

Json voiceWavDiagnostics(QByteArrayView bytes) {
    const qint64 size = bytes.size();
    Json facts = Json::object();
    facts["file_bytes"] = size;
    if (size < 12 || bytes.first(4) != "RIFF" || bytes.sliced(8, 4) != "WAVE") {
        facts["container"] = "not_riff_wave";
        return facts;
    }
    facts["container"] = "RIFF/WAVE";
    facts["riff_declared_bytes"] = qint64(le32(bytes, 4)) + 8;
    Json chunks = Json::array();
    std::optional<qint64> byteRate;
    std::optional<qint64> dataActual;
    qint64 offset = 12;
    while (size - offset >= 8) {
        const QString id = chunkId(bytes, offset);
        chunks.push_back(json::toStd(id));
        const qint64 declared = le32(bytes, offset + 4);
        const qint64 content = offset + 8;
        const qint64 present = std::min(declared, size - content);
        if (id == QLatin1String("fmt ") && declared >= 16 && present >= 16) {
            facts["format_code"] = le16(bytes, content);
            facts["channels"] = le16(bytes, content + 2);
            facts["sample_rate_hz"] = le32(bytes, content + 4);
            byteRate = le32(bytes, content + 8);
            facts["byte_rate"] = *byteRate;
            facts["bits_per_sample"] = le16(bytes, content + 14);
        }
        if (id == QLatin1String("data")) {
            facts["data_declared_bytes"] = declared;
            facts["data_actual_bytes"] = present;
            facts["data_truncated"] = present < declared;
            dataActual = present;
        }
        if (content + declared > size) {
            facts["truncated_chunk"] = true;
            break;
        }
        offset = content + declared + (declared % 2);
    }
    facts["chunks"] = std::move(chunks);
    if (byteRate && dataActual && *byteRate > 0) {
        facts["duration_ms"] = std::llround(double(*dataActual) * 1000.0 / double(*byteRate));
    }
    return facts;
}
