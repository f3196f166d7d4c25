/*
 * Checks the WAV writer byte for byte, and the diagnostics reader against files built by hand.
 * Small helpers assemble little-endian fields into chunks and chunks into a RIFF file, with the
 * declared size separable from the content so that broken files can be made. The writer is
 * expected to refuse PCM it can't frame, while the reader is expected to report on any bytes
 * without failing. Expected reader results are whole JSON maps, so a key that should be absent
 * matters as much as a value.
 */
#include "voice/VoiceWav.h"

#include "support/VoiceFailure.h"

#include <QtEndian>

#include <gtest/gtest.h>

using testsupport::voiceFailure;
using testsupport::voiceText;

namespace voiceWavTest {

// Two bytes, low byte first on any host: 16 becomes 10 00 in hex. The buffer may start
// uninitialized because the conversion fills all of it.
QByteArray u16(quint16 value) {
    QByteArray bytes(2, Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray u32(quint32 value) {
    QByteArray bytes(4, Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// One chunk whose size field says declared, followed by content as given (no pad byte).
QByteArray chunk(QByteArray id, quint32 declared, QByteArray content) {
    // The result is 8 header bytes plus the content. An odd content needs its pad byte added by
    // the caller.
    return id + u32(declared) + content;
}

QByteArray chunk(QByteArray id, QByteArray content) {
    // Read before the content is moved; within the call below, the order in which arguments are
    // evaluated is not fixed.
    const auto size = quint32(content.size());
    return chunk(std::move(id), size, std::move(content));
}

// Gives 16 bytes: 2 + 2 + 4 + 4 + 2 + 2. The last two fields are fixed at 2 bytes per frame and 16
// bits per sample, so a byte rate that contradicts them can be passed on purpose.
QByteArray fmtContent(quint16 code, quint16 channels, quint32 rate, quint32 byteRate) {
    return u16(code) + u16(channels) + u32(rate) + u32(byteRate) + u16(2) + u16(16);
}

// The size field counts the form and the body but not the first 8 bytes. The file is 12 bytes plus
// the body, and an empty body gives a field of 4.
QByteArray riff(const QByteArray& body, QByteArray magic = "RIFF", QByteArray form = "WAVE") {
    return magic + u32(quint32(body.size() + 4)) + form + body;
}

// 24 bytes with its header; 16000 samples of 2 bytes make the byte rate of 32000.
const QByteArray pcmFmt = chunk("fmt ", fmtContent(1, 1, 16000, 32000));

} // namespace voiceWavTest

using namespace voiceWavTest;

TEST(VoiceWav, WritesTheHeaderAndThePcmUnchanged) {
    const QByteArray pcm("\x01\x02\x03\x04", 4);
    const QByteArray wav = pcm16VoiceWav(pcm, 24000);
    // The size field is 40 because 36 header bytes and 4 PCM bytes follow it, and 24000 samples of
    // 2 bytes give 48000 bytes a second.
    const QByteArray expected = "RIFF" + u32(40) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(1) +
                                u32(24000) + u32(48000) + u16(2) + u16(16) + "data" + u32(4) + pcm;
    EXPECT_EQ(wav, expected);

    const QByteArray second(32000, '\x7f');
    // Without a rate the writer uses 16000, so 32000 bytes last exactly one second and the file
    // has 44 + 32000 bytes.
    const QByteArray oneSecond = pcm16VoiceWav(second);
    ASSERT_EQ(oneSecond.size(), 32044);
    EXPECT_EQ(oneSecond.sliced(44), second);
    const Json facts = voiceWavDiagnostics(oneSecond);
    EXPECT_EQ(facts["container"], "RIFF/WAVE");
    // The reader reports the size field plus the 8 bytes it leaves out, which is why this equals
    // the file's length.
    EXPECT_EQ(facts["riff_declared_bytes"], 32044);
    EXPECT_EQ(facts["sample_rate_hz"], 16000);
    EXPECT_EQ(facts["byte_rate"], 32000);
    EXPECT_EQ(facts["data_actual_bytes"], 32000);
    EXPECT_EQ(facts["data_truncated"], false);
    EXPECT_EQ(facts["duration_ms"], 1000);
    EXPECT_EQ(facts["chunks"], Json::parse(R"(["fmt ","data"])"));
    // data_truncated is present even when false, but truncated_chunk appears only when a chunk is
    // cut.
    EXPECT_FALSE(facts.contains("truncated_chunk"));
}

// A 16-bit sample takes two bytes, so an odd length ends in half a sample. Zero is even and would
// pass that test, hence its separate check and message.
TEST(VoiceWav, RefusesEmptyAndOddPcm) {
    EXPECT_EQ(voiceFailure([] { pcm16VoiceWav(QByteArray()); }),
              voiceText("i18n.no_audio_captured_check"));
    for (int odd : {1, 3, 32001}) {
        EXPECT_EQ(voiceFailure([&] { pcm16VoiceWav(QByteArray(odd, '\0')); }),
                  voiceText("i18n.incomplete_audio_data_try_again"))
            << odd;
    }
}

TEST(VoiceWav, DiagnosticsReadHostileFilesAsFacts) {
    // 16 bytes with the header. A file of the form, pcmFmt and this chunk has 12 + 24 + 16 = 52
    // bytes.
    const QByteArray data8 = chunk("data", QByteArray(8, '\x10'));
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* facts; // the whole map, as JSON
    };
    // A fmt chunk yields its fields only with 16 bytes really there: neither the one of size 14
    // nor the one cut at 15 does, yet both are listed. An oversized chunk ends the walk, so the
    // data after "junk" is not seen. Sizes near the 32-bit limit test the position arithmetic:
    // 0xFFFFFFFE plus an 8-byte header would wrap to 6. Seven trailing bytes can't hold a header
    // and are ignored without counting as a cut chunk.
    const Case cases[] = {
        {"empty", QByteArray(), R"({"file_bytes":0,"container":"not_riff_wave"})"},
        {"11 bytes", QByteArray("RIFF\0\0\0\0WAV", 11),
         R"({"file_bytes":11,"container":"not_riff_wave"})"},
        {"RIFX", riff(pcmFmt + data8, "RIFX"), R"({"file_bytes":52,"container":"not_riff_wave"})"},
        {"WAVX", riff(pcmFmt + data8, "RIFF", "WAVX"),
         R"({"file_bytes":52,"container":"not_riff_wave"})"},
        {"only the form", riff(QByteArray()),
         R"({"file_bytes":12,"container":"RIFF/WAVE","riff_declared_bytes":12,"chunks":[]})"},
        {"data declares more than follows", riff(pcmFmt + chunk("data", 100, QByteArray(10, 'x'))),
         R"({"file_bytes":54,"container":"RIFF/WAVE","riff_declared_bytes":54,"format_code":1,
             "channels":1,"sample_rate_hz":16000,"byte_rate":32000,"bits_per_sample":16,
             "data_declared_bytes":100,"data_actual_bytes":10,"data_truncated":true,
             "truncated_chunk":true,"chunks":["fmt ","data"],"duration_ms":0})"},
        {"control-byte id", riff(chunk(QByteArray("\x01\x02\x7f\x1f", 4), "ab") + data8),
         R"({"file_bytes":38,"container":"RIFF/WAVE","riff_declared_bytes":38,
             "data_declared_bytes":8,"data_actual_bytes":8,"data_truncated":false,
             "chunks":["????","data"]})"},
        {"odd chunk, pad byte, then data",
         riff(chunk("LIST", "abc") + QByteArray(1, '\0') + pcmFmt + data8),
         R"({"file_bytes":64,"container":"RIFF/WAVE","riff_declared_bytes":64,"format_code":1,
             "channels":1,"sample_rate_hz":16000,"byte_rate":32000,"bits_per_sample":16,
             "data_declared_bytes":8,"data_actual_bytes":8,"data_truncated":false,
             "chunks":["LIST","fmt ","data"],"duration_ms":0})"},
        {"fmt of size 14", riff(chunk("fmt ", fmtContent(1, 1, 16000, 32000).first(14)) + data8),
         R"({"file_bytes":50,"container":"RIFF/WAVE","riff_declared_bytes":50,
             "data_declared_bytes":8,"data_actual_bytes":8,"data_truncated":false,
             "chunks":["fmt ","data"]})"},
        {"fmt cut by the end of the file",
         riff(chunk("fmt ", 16, fmtContent(1, 1, 16000, 32000).first(15))),
         R"({"file_bytes":35,"container":"RIFF/WAVE","riff_declared_bytes":35,
             "truncated_chunk":true,"chunks":["fmt "]})"},
        {"size 0xFFFFFFFF at the last chunk", riff(pcmFmt + chunk("data", 0xFFFFFFFFu, "abcd")),
         R"({"file_bytes":48,"container":"RIFF/WAVE","riff_declared_bytes":48,"format_code":1,
             "channels":1,"sample_rate_hz":16000,"byte_rate":32000,"bits_per_sample":16,
             "data_declared_bytes":4294967295,"data_actual_bytes":4,"data_truncated":true,
             "truncated_chunk":true,"chunks":["fmt ","data"],"duration_ms":0})"},
        {"size 0xFFFFFFFE, even, on an unknown chunk", riff(chunk("junk", 0xFFFFFFFEu, "") + data8),
         R"({"file_bytes":36,"container":"RIFF/WAVE","riff_declared_bytes":36,
             "truncated_chunk":true,"chunks":["junk"]})"},
        {"two data chunks, later wins", riff(pcmFmt + data8 + chunk("data", QByteArray(32000, 0))),
         R"({"file_bytes":32060,"container":"RIFF/WAVE","riff_declared_bytes":32060,
             "format_code":1,"channels":1,"sample_rate_hz":16000,"byte_rate":32000,
             "bits_per_sample":16,"data_declared_bytes":32000,"data_actual_bytes":32000,
             "data_truncated":false,"chunks":["fmt ","data","data"],"duration_ms":1000})"},
        {"byte rate 0", riff(chunk("fmt ", fmtContent(1, 1, 16000, 0)) + data8),
         R"({"file_bytes":52,"container":"RIFF/WAVE","riff_declared_bytes":52,"format_code":1,
             "channels":1,"sample_rate_hz":16000,"byte_rate":0,"bits_per_sample":16,
             "data_declared_bytes":8,"data_actual_bytes":8,"data_truncated":false,
             "chunks":["fmt ","data"]})"},
        {"duration rounds to the nearest ms",
         riff(chunk("fmt ", fmtContent(1, 1, 16000, 3)) + chunk("data", "ab")),
         R"({"file_bytes":46,"container":"RIFF/WAVE","riff_declared_bytes":46,"format_code":1,
             "channels":1,"sample_rate_hz":16000,"byte_rate":3,"bits_per_sample":16,
             "data_declared_bytes":2,"data_actual_bytes":2,"data_truncated":false,
             "chunks":["fmt ","data"],"duration_ms":667})"},
        {"trailing bytes shorter than a chunk header", riff(data8 + "abcdefg"),
         R"({"file_bytes":35,"container":"RIFF/WAVE","riff_declared_bytes":35,
             "data_declared_bytes":8,"data_actual_bytes":8,"data_truncated":false,
             "chunks":["data"]})"},
    };
    // Duration comes from the bytes present, not those declared: 10 bytes at 32000 a second round
    // to 0 ms, where the declared 100 would give 3. Two bytes at 3 a second are 666.7 ms, rounded
    // to 667. With a byte rate of 0, or no usable fmt chunk, the key is left out.
    for (const Case& c : cases) {
        EXPECT_EQ(voiceWavDiagnostics(c.bytes), Json::parse(c.facts)) << c.name;
    }
}
