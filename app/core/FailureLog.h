// The one way to log a failure that is swallowed on purpose: at warning, in the concern's
// category, with the operation and the failure's kind (its type) only. Never its message, which
// may quote a reply body, a message text or a file.
//
//   } catch (...) {
//       logSwallowed(logChat(), "memory merge", std::current_exception());
//   }
#pragma once

#include <QLoggingCategory>
#include <QString>

#include <exception>

// The failure's type, e.g. "ApiException" or "std::bad_alloc"; "unknown" for a non-exception.
QString failureKind(std::exception_ptr failure);

void logSwallowed(const QLoggingCategory& category, const char* operation,
                  std::exception_ptr failure);
