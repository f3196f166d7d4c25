// Speech service answers come from outside: every reader ends with its result or one of the
// failures callers expect, a doubao stream reads the same in any pieces, and a shown code never
// carries the key.
#include "core/Errors.h"
#include "core/Json.h"
#include "support/FuzzCheck.h"
#include "voice/VoiceAnswers.h"
#include "voice/VoiceException.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace {

const QString fuzzKey = QStringLiteral("sk-fz_K3y");

// The outcome of one reader: its result's bytes, or the kind of failure.
struct Ending {
    QByteArray result;
    QString failure;
    bool operator==(const Ending&) const = default;
};

Ending ending(const std::function<QByteArray()>& read) {
    try {
        return {read(), {}};
    } catch (const VoiceException& e) {
        check(!e.message().contains(fuzzKey));
        return {{}, QStringLiteral("voice:") + e.message()};
    } catch (const FormatException&) {
        return {{}, QStringLiteral("format")};
    } catch (const TypeError&) {
        return {{}, QStringLiteral("type")};
    }
}

// The body fed whole, then in pieces whose sizes come from the input's first bytes.
void readDoubaoStream(QByteArrayView body, QByteArrayView sizes) {
    const Ending whole = ending([&] {
        voiceAnswers::DoubaoSpeechEvents events(fuzzKey);
        events.feed(body);
        return events.finish();
    });
    const Ending pieces = ending([&] {
        voiceAnswers::DoubaoSpeechEvents events(fuzzKey);
        qsizetype at = 0;
        for (qsizetype i = 0; at < body.size(); ++i) {
            const qsizetype size =
                sizes.isEmpty() ? 1 : qsizetype(std::uint8_t(sizes[i % sizes.size()])) + 1;
            events.feed(body.sliced(at, std::min(size, body.size() - at)));
            at += size;
        }
        return events.finish();
    });
    check(whole == pieces);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = std::min<qsizetype>(input.size(), 4);
    const QByteArrayView body = input.sliced(split);
    readDoubaoStream(body, input.first(split));
    ending([&] { return voiceAnswers::mimoSpeechAudio(body); });
    ending([&] { return voiceAnswers::audioFromBase64(body); });
    ending([&] { return voiceAnswers::textMember(voiceAnswers::decode(body)).toUtf8(); });
    ending([&] { return voiceAnswers::mimoTranscript(voiceAnswers::decode(body)).toUtf8(); });
    const std::optional<QByteArray> status =
        split > 0 && input[0] % 2 ? std::optional<QByteArray>(input.first(split).toByteArray())
                                  : std::nullopt;
    ending([&] { return voiceAnswers::doubaoTranscript(status, body, fuzzKey).toUtf8(); });
    if (const std::optional<QString> code = voiceAnswers::errorCode(body, fuzzKey)) {
        check(!code->contains(fuzzKey) && code->size() >= 1 && code->size() <= 64);
        check(voiceAnswers::isShowableCode(*code, fuzzKey));
    }
    const QString shown = voiceAnswers::shownServiceCode(QString::fromUtf8(body), fuzzKey);
    check(!shown.contains(fuzzKey));
    return 0;
}
