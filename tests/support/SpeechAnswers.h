// Answers of the four speech dialects as their services send them, for the loopback server, and
// the audio the tests send and expect.
#pragma once

#include "support/LoopbackServer.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace testsupport::speechAnswers {

// Bytes that stand for an MP3 file (a tag and a frame header); the client never decodes them.
QByteArray mp3Audio();
// 16-bit mono PCM of a short tone: `samples` samples.
QByteArray tonePcm(int samples);
// A spoken English sentence as a 16 kHz mono WAV, made by espeak-ng and sox in a temporary
// folder; empty when either is missing.
QByteArray spokenSentenceWav();

Reply openAiSpeech(QByteArray mp3);
Reply mimoSpeech(const QByteArray& wav);
// A chunked event stream: a comment line, a "data:" line that is no JSON, one audio event per
// part, then a final event with "code" 20000000; lines end in CR LF, LF and CR in turn.
Reply doubaoSpeech(const QList<QByteArray>& audioParts);
Reply deepseekSpeech(QByteArray pcm);

Reply openAiTranscript(const QString& text);
Reply mimoTranscript(const QString& text);
// With statusCode empty the header is left out.
Reply doubaoTranscript(const QString& text, QByteArray statusCode = "20000000");
Reply deepseekTranscript(const QString& text);

} // namespace testsupport::speechAnswers
