// The WAV form of a dictation (16-bit PCM, one channel, a 44-byte header) and the inspector that
// tells what an audio file holds before it is sent. Qt Core, Json and T only.
#pragma once

#include "core/Json.h"

#include <QByteArray>
#include <QByteArrayView>

// The 44-byte header and the PCM bytes unchanged, in one buffer. Empty or odd PCM throws a
// VoiceException.
QByteArray pcm16VoiceWav(QByteArrayView pcm, int sampleRate = 16000);

// The facts of a RIFF/WAVE file as an object: "file_bytes", "container", "riff_declared_bytes",
// "chunks", the five format facts, the three data facts, "truncated_chunk", "duration_ms", each
// only where it applies. Never fails, whatever the bytes.
Json voiceWavDiagnostics(QByteArrayView bytes);
