// Putting a message on the clipboard: as its Markdown source, or formatted as HTML with a
// plain-text alternative that the native host puts on the clipboard together.
#pragma once

#include "core/BinaryMessenger.h"
#include "platform/Clipboard.h"

#include <QCoroTask>
#include <QString>

enum class MessageCopyFormat { markdown, formatted };

// Completes once the text is on the clipboard. A formatted copy calls "setHtml" on
// "orvalis/clipboard"; when the host has no handler there or answers with an error, the plain
// text alone goes to the plain clipboard. Throws when the plain clipboard fails or when the
// host's answer cannot be read. isMarkdown is true for replies and false for the user's text.
QCoro::Task<> copyMessage(QString text, MessageCopyFormat format, bool isMarkdown,
                          BinaryMessenger& messenger, Clipboard& clipboard);
