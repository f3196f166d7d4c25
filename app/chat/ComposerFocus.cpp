/*
 * Turns a focus request into a signal; without a connected receiver nothing happens.
 */
#include "chat/ComposerFocus.h"

void ComposerFocus::request() {
    emit requested();
}
