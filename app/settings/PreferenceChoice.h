// The choice lists of the general and appearance pages: a list of values, and the preference
// written with the one chosen.
#pragma once

#include "core/Generation.h"
#include "core/PageHost.h"

#include <QCoroTask>

#include <cstddef>
#include <functional>

// Shows list; a choice while page is current runs write with the entry's index. Answers whether
// a write committed while page is still current: a cancel, a dismissal or a failed write (logged
// under operation; the preference then keeps its value) answer false.
QCoro::Task<bool> choosePreference(PageHost& host, Guard page, HostActionList list,
                                   std::function<QCoro::Task<>(std::size_t)> write,
                                   const char* operation);
