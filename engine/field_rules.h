#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "engine/mapping_files.h"

namespace kalvero {

/// WinStupas slot → SPH lesson number. Slots 1, 4, 7, 10 and 11 are break supervisions.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 15> STUNDEN_MAPPING = {{
    {"1", "0/1"},
    {"2", "1"},
    {"3", "2"},
    {"4", "2/3"},
    {"5", "3"},
    {"6", "4"},
    {"7", "4/5"},
    {"8", "5"},
    {"9", "6"},
    {"10", "6/7"},
    {"11", "6/7"},
    {"12", "7"},
    {"13", "8"},
    {"14", "9"},
    {"15", "10"},
}};

inline constexpr std::string_view ART_PAUSENAUFSICHT = "Pausenaufsicht";
inline constexpr std::string_view ART_STUNDE = "Stunde";

/// Subject names that the subject mapping lacked.
using UnknownFachs = std::set<std::string, std::less<>>;

/// SPH lesson number of a WinStupas slot; fails with "Unbekannte Stundennummer: …".
std::string_view rewrite_stunde(std::string_view stunde);

/// "Pausenaufsicht" for the break-supervision slots, else "Stunde".
std::string_view stunden_art(std::string_view stunde) noexcept;

/// The upper-school areas of a tutorial table, each written out once as the area followed by its
/// tutorial groups, joined by "," ("Q1/Q2,Q1a,Q1b"): a run names an area in many class lists and
/// joins its groups only here.
class OberstufenKlassen {
public:
    explicit OberstufenKlassen(const TutorienTable& tutorien);

    /// The written-out area, empty when the table has no groups for it; null when `klasse` is no
    /// upper-school area.
    const std::string* find(std::string_view klasse) const noexcept;

private:
    std::array<std::string, std::size(OBERSTUFEN_BEREICHE)> written_;
};

/// One class name in SPH form (G5 → 05G, R7b → 07Rb, H10a → 10Ha, E1/E2 → area and tutorials).
/// Without a table, the default tutorial file is loaded.
std::string rewrite_einzelklasse(std::string_view klasse, const TutorienTable* tutorien = nullptr);

/// A ","-separated class list, each item rewritten. Without a table, the default tutorial file is
/// loaded.
std::string rewrite_klassen(std::string_view klassen, const TutorienTable* tutorien = nullptr);

/// Appends the rewritten class list to `out`, for a run that reuses one buffer; fails like
/// rewrite_klassen, and may then have appended part of the list.
void append_klassen(std::string& out, std::string_view klassen, const OberstufenKlassen& oberstufe);

/// The area followed by its tutorial groups, joined by ","; fails when the area has none.
std::string build_oberstufen_klassen(std::string_view area, const TutorienTable& tutorien);

/// The Schulportal name of a subject; an unmapped name is returned trimmed and collected.
std::string_view rewrite_fach(std::string_view fach, const FachMapping& fach_mapping,
                              UnknownFachs* unknown_fachs = nullptr);

}  // namespace kalvero
