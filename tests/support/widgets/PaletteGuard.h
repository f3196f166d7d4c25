// Sets the kit's palette for one test and puts the previous one back afterwards.
#pragma once

#include "ui/IosColors.h"

class PaletteGuard final {
public:
    explicit PaletteGuard(const IosPalette& palette)
        : saved_(IosColors::current()) {
        IosColors::setCurrent(palette);
    }
    ~PaletteGuard() { IosColors::setCurrent(saved_); }
    PaletteGuard(const PaletteGuard&) = delete;
    PaletteGuard& operator=(const PaletteGuard&) = delete;

private:
    IosPalette saved_;
};
