// WAV files of 16-bit mono PCM: writing one, and reading the facts of any file without failing.
#pragma once

#include "core/Json.h"

#include <QByteArray>
#include <QByteArrayView>

// The 44-byte header of a 16-bit mono PCM WAV followed by the samples unchanged. Throws a
// VoiceException for no samples or an odd number of bytes.
QByteArray pcm16VoiceWav(QByteArrayView pcm, int sampleRate = 16000);

// The facts of a file as a JSON object: "file_bytes", "container" ("RIFF/WAVE" or
// "not_riff_wave", then nothing else), "riff_declared_bytes", "chunks", the format facts of a
// complete "fmt " chunk, "data_declared_bytes", "data_actual_bytes", "data_truncated",
// "truncated_chunk" and "duration_ms". Never throws, never reads outside the bytes.
Json voiceWavDiagnostics(QByteArrayView bytes);
