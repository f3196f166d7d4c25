// The processor time of the whole process, every thread included (the database thread, the
// network and the workers), so that a figure cannot hide work by moving it off the UI thread.
#pragma once

#include <sys/resource.h>

inline double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}
