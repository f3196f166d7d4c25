// Enumerations whose values are stored or sent by name: the reverse look-up over their list of
// every value.
#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <optional>

// The value among all whose name(value) is text; nullopt when there is none.
template <typename Enum, std::size_t count, typename Name>
std::optional<Enum> enumNamed(const std::array<Enum, count>& all, Name name, const QString& text) {
    for (const Enum value : all) {
        if (name(value) == text) {
            return value;
        }
    }
    return std::nullopt;
}
