// Starts work that nobody awaits. The launched frame keeps the work (a callable returning a
// QCoro::Task<>) until its task has ended, so a coroutine lambda's captures stay valid however
// long it waits; every exception that reaches the top is caught there and logged at warning
// under the given category with the operation's name and the exception's type, never its text.
//
//   launch(logChat, "draft save", [store, key, draft] { return store->save(key, draft); });
//
// After each of its waits the work checks its owner's guard (core/Generation.h) itself.
#pragma once

#include <QCoroTask>
#include <QLoggingCategory>

#include <functional>

void launch(QMessageLogger::CategoryFunction category, const char* operation,
            std::function<QCoro::Task<>()> work);
