// A benchmark checks what it measured once per run and ends the program when it is wrong: a
// failed call would otherwise pass as a fast figure.
#pragma once

#include <QDebug>
#include <QString>

#include <cstdlib>

template <typename Actual, typename Expected>
void expectResult(const Actual& actual, const Expected& expected, const char* what) {
    if (!(actual == expected)) {
        qCritical().noquote() << "wrong result:" << what << "got" << actual << "expected"
                              << expected;
        std::abort();
    }
}

inline void expectTrue(bool condition, const char* what) {
    if (!condition) {
        qCritical().noquote() << "wrong result:" << what;
        std::abort();
    }
}
