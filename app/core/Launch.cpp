#include "core/Launch.h"

#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>

#include <cstdlib>
#endif

#include <memory>

namespace {

QString typeName(const std::type_info& type) {
#if __has_include(<cxxabi.h>)
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    if (readable) {
        return QString::fromLatin1(readable.get());
    }
#endif
    return QString::fromLatin1(type.name());
}

QCoro::Task<> runLaunched(QMessageLogger::CategoryFunction category, const char* operation,
                          std::function<QCoro::Task<>()> work) {
    try {
        QCoro::Task<> task = work();
        co_await std::move(task);
    } catch (...) {
        qCWarning(category).noquote()
            << operation << "failed:" << exceptionType(std::current_exception());
    }
}

} // namespace

void launch(QMessageLogger::CategoryFunction category, const char* operation,
            std::function<QCoro::Task<>()> work) {
    // Nobody holds the task: its frame ends itself when the work is done.
    runLaunched(category, operation, std::move(work));
}

QString exceptionType(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return typeName(typeid(e));
    } catch (...) {
        return QStringLiteral("unknown");
    }
}
