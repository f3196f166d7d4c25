/*
 * Cleans a transcript and refuses one that is empty or too long.
 */
#include "voice/Transcript.h"

#include "core/Text.h"
#include "i18n/I18n.h"
#include "voice/VoiceException.h"

namespace {

constexpr qsizetype maxTranscriptCodePoints = 5000;

bool isRemovedControl(QChar c) {
    const char16_t unit = c.unicode();
    return unit < 0x20 && unit != u'\t' && unit != u'\n' && unit != u'\r';
}

} // namespace

QString validateTranscript(const QString& text) {
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        if (!isRemovedControl(c)) {
            kept.append(c);
        }
    }
    // Trimmed after the filter, because a removed control character may have shielded white space
    // at an edge.
    kept = text::trimmed(kept);
    if (kept.isEmpty()) {
        throw VoiceException(T(QStringLiteral("i18n.no_usable_speech_was_detected")));
    }
    // Counts code points, not QString's UTF-16 units, so an emoji outside the basic plane counts
    // as one and not two.
    if (text::codePointLength(kept) > maxTranscriptCodePoints) {
        throw VoiceException(T(QStringLiteral("i18n.transcript_too_long_record_shorter")));
    }
    return kept;
}
