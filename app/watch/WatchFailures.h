// How the watch reads a failure of a phone-side request: the text it shows and the two switches
// by which it decides on a retry.
#pragma once

#include <QString>

#include <exception>

namespace watchFailures {

// Throws a WatchChatException with the text of `key`.
[[noreturn]] void fail(const QString& key);

// The network failed on the way: any failure of the HTTP client, a search failure that says so,
// and a model failure of the network kind.
bool networkFailure(std::exception_ptr failure);
// The text of an error payload: the message of a watch, search or model failure, else the
// generic text of a failed model request.
QString errorText(std::exception_ptr failure);

} // namespace watchFailures

// Nothing can have reached the service, so the watch may send the request again: a name that
// did not resolve, a refused connection, and model and search failures flagged so.
bool watchRetrySafe(std::exception_ptr failure);
