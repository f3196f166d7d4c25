// The failure of the voice layer (speech services, recording and WAV, the system voice). Its
// message is the final text, looked up or filled in when it is thrown; callers show it as it is.
#pragma once

#include "core/Errors.h"

class VoiceException : public AppException {
public:
    using AppException::AppException;
};
