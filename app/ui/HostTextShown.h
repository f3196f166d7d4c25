// What a kit text shows for a host's text: a key without arguments stays a key, so the text
// follows a language change; a filled-in key and a plain text are shown as they are.
#pragma once

#include "core/PageHost.h"
#include "i18n/I18n.h"

inline QString keyOrText(const HostText& text) {
    return text.isKey && !text.args.isEmpty() ? F(text.text, text.args) : text.text;
}
