// Every failure of a web search. The message is already looked up or filled in; the flags tell
// the caller whether the network failed and whether nothing can have reached the service.
#pragma once

#include "core/Errors.h"

class SearchException : public AppException {
public:
    explicit SearchException(QString message, bool networkFailure = false, bool retrySafe = false)
        : AppException(std::move(message))
        , networkFailure_(networkFailure)
        , retrySafe_(retrySafe) {}

    bool networkFailure() const noexcept { return networkFailure_; }
    bool retrySafe() const noexcept { return retrySafe_; }

private:
    bool networkFailure_;
    bool retrySafe_;
};
