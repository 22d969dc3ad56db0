#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "engine/core/mapping_files.h"
#include "engine/core/view_set.h"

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

/// Subject names that the subject mapping lacked, each once. Names that lie in the run's input text
/// are kept as views of it, others are copied: many distinct names cost no second copy each.
class UnknownFachs {
public:
    /// `text` outlives the set (a run's input text); empty when no name lies in one.
    explicit UnknownFachs(std::string_view text = {}) : names_(text) {}

    void insert(std::string_view name) { names_.insert(name); }
    bool empty() const noexcept { return names_.empty(); }

    /// Appends the names to `out`, separated by ", " and ordered by their lower-cased forms (Bio and
    /// bio next to each other), and empties the set.
    void take_list(std::string& out);

private:
    ViewSet names_;
};

/// SPH lesson number of a WinStupas slot; fails with "Unbekannte Stundennummer: …".
std::string_view rewrite_stunde(std::string_view stunde);

/// "Pausenaufsicht" for the break-supervision slots, else "Stunde": art_of_lesson of the slot's
/// lesson number, "Stunde" for a value that is no slot.
std::string_view stunden_art(std::string_view stunde) noexcept;

/// "Pausenaufsicht" for an SPH lesson number between two lessons (a pair with a slash, "4/5"), else
/// "Stunde".
std::string_view art_of_lesson(std::string_view lesson) noexcept;

/// Appends one class name in SPH form to `out`: G5 → 05G, R7b → 07Rb, H10a → 10Ha, an upper-school
/// area → build_oberstufen_klassen; every other name trimmed. Fails for an area without tutorial
/// groups.
void rewrite_einzelklasse(std::string& out, std::string_view klasse, const TutorienTable& tutorien);

/// Appends a ","-separated class list to `out`, each item rewritten with rewrite_einzelklasse; fails
/// like it, and may then have appended part of the list.
void rewrite_klassen(std::string& out, std::string_view klassen, const TutorienTable& tutorien);

/// Appends an area of the tutorial table followed by its tutorial groups, joined by ",", to `out`;
/// fails when the area has none.
void build_oberstufen_klassen(std::string& out, const TutorienArea& area);

/// The Schulportal name of a subject; an unmapped name is returned trimmed and collected.
std::string_view rewrite_fach(std::string_view fach, const FachMapping& fach_mapping,
                              UnknownFachs* unknown_fachs = nullptr);

}  // namespace kalvero
