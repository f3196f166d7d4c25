// The recovery an error card offers for the failure of the last reply; the order is the one
// stored state and the card's button table rely on.
#pragma once

// saveReply: the reply shows but could not be stored; the card stores it again.
enum class ChatErrorAction { none, configure, model, request, retry, search, context, saveReply };
