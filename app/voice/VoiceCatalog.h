// The ids a speech service editor offers for its three id fields: the built-in examples per
// dialect and kind, and the reader of a service's model list, kept to the ids of the kind asked
// for. Qt Core, the JSON helpers and T only, so the fuzz project compiles it on its own.
#pragma once

#include "voice/VoiceProviderConfig.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

// What is being picked.
enum class VoiceCatalogKind { asr, tts, voice };

// One offered id.
struct VoiceCatalogOption {
    QString id; // the text written into the field
    // A localisation key or a plain text, shown through T beside the id.
    std::optional<QString> label;

    friend bool operator==(const VoiceCatalogOption&, const VoiceCatalogOption&) = default;
};

// The examples of a dialect for a kind, in their fixed order; ttsModel (the speech model field as
// typed) matters only for openAi voices.
QList<VoiceCatalogOption> voiceCatalogExamples(VoiceProtocol dialect, VoiceCatalogKind kind,
                                               const QString& ttsModel);

namespace voiceCatalog {

// Longest id kept from a model list, in UTF-16 units.
inline constexpr qsizetype maxIdUnits = 160;

// Whether a trimmed id of a model list belongs to kind for that dialect.
bool fitsKind(const QString& id, VoiceProtocol dialect, VoiceCatalogKind kind);

// The ids of kind in a /models body: trimmed, 1 to maxIdUnits units, without exact duplicates,
// sorted by UTF-16 unit, without labels. A body that is not UTF-8 JSON, or has no list under
// "data", throws a FormatException with the text of "i18n.the_service_has_no_model".
QList<VoiceCatalogOption> readModelList(QByteArrayView body, VoiceProtocol dialect,
                                        VoiceCatalogKind kind);

} // namespace voiceCatalog
