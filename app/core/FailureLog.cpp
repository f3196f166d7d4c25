/*
 * Turns a caught exception into its readable type name and writes one warning line from it.
 */
#include "core/FailureLog.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace {

QString demangled(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle allocates with malloc, hence std::free; if it fails, the mangled name is
    // used.
    const std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return QString::fromLatin1(status == 0 && name ? name.get() : type.name());
}

} // namespace

QString failureKind(std::exception_ptr failure) {
    if (!failure) {
        return QStringLiteral("none");
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        // typeid on the reference gives the thrown type, not std::exception.
        return demangled(typeid(error));
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

void logSwallowed(const QLoggingCategory& category, const char* operation,
                  std::exception_ptr failure) {
    qCWarning(category).noquote() << operation << "failed:" << failureKind(failure);
}
