// A failure meant for the watch's user. Its message is a final text, already looked up, which the
// watch shows as it stands. A type of its own beside the voice, model and search failures.
#pragma once

#include "core/Errors.h"

class WatchChatException final : public AppException {
public:
    using AppException::AppException;
};
