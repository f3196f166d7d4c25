// The text key of the attachment failure that a call throws, or "no failure".
#pragma once

#include "core/ChatAttachment.h"

#include <QString>

namespace testsupport {

template <typename F> QString failureKey(F&& call) {
    try {
        call();
    } catch (const AttachmentException& error) {
        return error.key();
    }
    return QStringLiteral("no failure");
}

} // namespace testsupport
