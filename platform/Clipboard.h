// The system's plain-text clipboard.
#pragma once

#include <QCoroTask>
#include <QString>

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Completes once the text is on the clipboard; throws StateError when it could not be put
    // there.
    virtual QCoro::Task<> setText(QString text) = 0;
};

// The application's clipboard (QGuiApplication::clipboard).
Clipboard& systemClipboard();
