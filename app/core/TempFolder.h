// The application's own folder inside the system's temporary folder, where copies made for
// sharing and other short-lived files go. It belongs to the user who runs the application and no
// one else may enter it, so a private file copied there stays private on a shared machine.
#pragma once

#include <QString>

#include <optional>

namespace tempFolder {

// The folder's name inside base: one per user, so users of one machine never share it.
QString nameFor(const QString& userId);

// The folder inside base, created owner-only when missing. Throws StateError when it cannot be
// made, or when what stands under its name is not a plain folder of this user's (another user
// may have made it first to read what goes in), so nothing is ever written there.
QString ensure(const QString& base);
// The same inside the application's temporary folder (appPaths::temporaryDir).
QString ensure();

// The folder inside base when it exists and passes the same checks; never creates or throws.
std::optional<QString> existing(const QString& base);

} // namespace tempFolder
