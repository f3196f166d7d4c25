// The composer field's focus as the chat screen holds it: the screen asks for the focus here and
// the field, which owns the real keyboard focus, takes it.
#pragma once

#include <QObject>

class ComposerFocus final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void request();

signals:
    void requested();
};
