#include "voice/Transcript.h"

#include "core/Text.h"
#include "i18n/I18n.h"
#include "voice/VoiceException.h"

namespace {

constexpr qsizetype maxTranscriptCodePoints = 5000;

bool removedControl(QChar unit) {
    const char16_t c = unit.unicode();
    return c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r';
}

} // namespace

QString validateTranscript(const QString& text) {
    QString kept;
    kept.reserve(text.size());
    for (const QChar unit : text) {
        if (!removedControl(unit)) {
            kept.append(unit);
        }
    }
    const QString cleaned = text::trimmed(kept);
    if (cleaned.isEmpty()) {
        throw VoiceException(T(QStringLiteral("i18n.no_usable_speech_was_detected")));
    }
    if (text::codePointLength(cleaned) > maxTranscriptCodePoints) {
        throw VoiceException(T(QStringLiteral("i18n.transcript_too_long_record_shorter")));
    }
    return cleaned;
}
