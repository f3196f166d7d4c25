// The records of the speech model catalog: which list a pick is for, and one id on offer.
#pragma once

#include <QString>

#include <optional>

enum class VoiceCatalogKind { asr, tts, voice };

struct VoiceCatalogOption {
    // The text written into the field.
    QString id;
    // A localisation key or a plain text, shown through T; none for a bare id.
    std::optional<QString> label;

    friend bool operator==(const VoiceCatalogOption&, const VoiceCatalogOption&) = default;
};
