// A widget that remembers whether its focus came from the keyboard, so it draws its focus state
// only then and not after every click.
#pragma once

#include <QFocusEvent>

template <typename Base> class KeyboardFocus : public Base {
public:
    using Base::Base;

protected:
    bool keyboardFocus() const { return keyboardFocus_; }

    void focusInEvent(QFocusEvent* event) override {
        const Qt::FocusReason reason = event->reason();
        keyboardFocus_ = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                         reason == Qt::ShortcutFocusReason;
        this->update();
        Base::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        keyboardFocus_ = false;
        this->update();
        Base::focusOutEvent(event);
    }

private:
    bool keyboardFocus_ = false;
};
