#pragma once

#include <array>
#include <string_view>

namespace kalvero {

/// The columns of the SPH file, in order.
inline constexpr std::array<std::string_view, 10> SPH_FIELDS = {
    "Id", "Art", "Lehrerkuerzel", "Fach", "Kurs", "Raum", "Wochentag", "Stunde", "Woche", "Klassen"};

}  // namespace kalvero
