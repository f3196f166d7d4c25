// The failure of the voice layer (speech client, recording and WAV, system voice). Its message
// is final: already looked up with T or filled with F, and shown by every caller unchanged.
#pragma once

#include "core/Errors.h"

class VoiceException final : public AppException {
public:
    using AppException::AppException;
};
