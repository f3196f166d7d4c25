// A speech service's model list comes from outside: for every dialect and kind the reader
// answers a sorted list of distinct ids of 1 to 160 units that fit the kind, or the one text of
// a body it cannot use, and nothing else.
#include "core/Errors.h"
#include "core/Text.h"
#include "support/FuzzCheck.h"
#include "voice/VoiceCatalog.h"

#include <cstddef>
#include <cstdint>

namespace {

void readAs(QByteArrayView body, VoiceProtocol dialect, VoiceCatalogKind kind) {
    QList<VoiceCatalogOption> options;
    try {
        options = voiceCatalog::readModelList(body, dialect, kind);
    } catch (const FormatException& e) {
        // The fuzz project's T answers the key itself.
        check(e.message() == QStringLiteral("i18n.the_service_has_no_model"));
        return;
    }
    for (qsizetype i = 0; i < options.size(); ++i) {
        const QString& id = options[i].id;
        check(!options[i].label.has_value());
        check(!id.isEmpty() && id.size() <= voiceCatalog::maxIdUnits);
        check(id == text::trimmed(id));
        check(voiceCatalog::fitsKind(id, dialect, kind));
        check(i == 0 || options[i - 1].id < id);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView body(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const VoiceProtocol dialect : voiceProtocol::all) {
        for (const VoiceCatalogKind kind :
             {VoiceCatalogKind::asr, VoiceCatalogKind::tts, VoiceCatalogKind::voice}) {
            readAs(body, dialect, kind);
        }
    }
    return 0;
}
