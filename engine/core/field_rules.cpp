#include "engine/core/field_rules.h"

#include <algorithm>
#include <compare>

#include "engine/core/error.h"
#include "engine/core/text.h"
#include "engine/core/unicode.h"

namespace kalvero {

namespace {

// The slot table's row for a trimmed slot, or null.
inline const std::pair<std::string_view, std::string_view>* find_slot(std::string_view stunde) noexcept {
    stunde = text::trim(stunde);
    for (const auto& row : STUNDEN_MAPPING)
        if (row.first == stunde) return &row;
    return nullptr;
}

bool is_branch_letter(char32_t cp) noexcept { return cp == 'F' || cp == 'G' || cp == 'H' || cp == 'R'; }

// How a class name is rewritten: the branch letter moves behind the bytes before `split`, and a
// "0" goes in front when `zero` is set. A split of 0 (as in Rotation{}) leaves the name as it is.
struct Rotation {
    std::size_t split;
    bool zero;
};

// A branch letter followed by a digit (G5 → 05G), by a digit and a letter (R7b → 07Rb), or by "10"
// and a letter (H10a → 10Ha) is rewritten; every other name stays as it is. Lengths count code
// points, digits and letters are those of Unicode.
inline Rotation rotation_of(std::string_view klasse) {
    const std::size_t n = klasse.size();
    if (n < 2 || !is_branch_letter(static_cast<unsigned char>(klasse[0]))) return {};
    std::size_t pos = 1;
    const char32_t first = text::next_code_point(klasse, pos);
    const std::size_t after_first = pos;
    if (pos == n) return unicode::is_digit(first) ? Rotation{n, true} : Rotation{};
    const char32_t second = text::next_code_point(klasse, pos);
    if (pos == n)
        return unicode::is_digit(first) && unicode::is_letter(second) ? Rotation{after_first, true} : Rotation{};
    const char32_t third = text::next_code_point(klasse, pos);
    if (pos == n && first == '1' && second == '0' && unicode::is_letter(third)) return {3, false};
    return {};
}

// A class name that is trimmed, not empty and no upper-school area.
inline void append_klassenname(std::string& out, std::string_view klasse) {
    const Rotation rotation = rotation_of(klasse);
    if (rotation.split == 0) {
        out.append(klasse);
        return;
    }
    // Before and after the split there is one code point each (or "10"): at most four bytes, which
    // `put` tells the compiler. The longest rewrite is "0", four bytes, the letter, four bytes.
    char rewritten[10];
    std::size_t length = 0;
    const auto put = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = 0; i < 4 && from + i < to; ++i) rewritten[length++] = klasse[from + i];
    };
    if (rotation.zero) rewritten[length++] = '0';
    put(1, rotation.split);
    rewritten[length++] = klasse[0];
    put(rotation.split, klasse.size());
    out.append(rewritten, length);
}

}  // namespace

std::string_view rewrite_stunde(std::string_view stunde) {
    if (const auto* slot = find_slot(stunde)) return slot->second;
    throw KonverterError("Unbekannte Stundennummer: " + text::quoted_form(text::trim(stunde)));
}

std::string_view stunden_art(std::string_view stunde) noexcept {
    const auto* slot = find_slot(stunde);
    return slot != nullptr ? art_of_lesson(slot->second) : ART_STUNDE;
}

std::string_view art_of_lesson(std::string_view lesson) noexcept {
    return std::find(lesson.begin(), lesson.end(), '/') != lesson.end() ? ART_PAUSENAUFSICHT : ART_STUNDE;
}

void build_oberstufen_klassen(std::string& out, const TutorienArea& area) {
    if (area.groups.empty()) throw KonverterError("Für " + area.name + " sind keine Oberstufen-Tutorien hinterlegt.");
    out.append(area.klassen);
}

namespace {

// Inline in the class lists' loop: a call per class name costs more than most names take.
inline void append_einzelklasse(std::string& out, std::string_view klasse, const TutorienTable& tutorien) {
    klasse = text::trim(klasse);
    if (klasse.empty()) return;
    if (const TutorienArea* area = tutorien.find(klasse)) return build_oberstufen_klassen(out, *area);
    append_klassenname(out, klasse);
}

}  // namespace

void rewrite_einzelklasse(std::string& out, std::string_view klasse, const TutorienTable& tutorien) {
    append_einzelklasse(out, klasse, tutorien);
}

void rewrite_klassen(std::string& out, std::string_view klassen, const TutorienTable& tutorien) {
    if (klassen.empty()) return;
    for (auto start = klassen.begin();;) {
        const auto end = std::find(start, klassen.end(), ',');
        append_einzelklasse(out, std::string_view(start, end), tutorien);
        if (end == klassen.end()) return;
        out.push_back(',');
        start = end + 1;
    }
}

std::string_view rewrite_fach(std::string_view fach, const FachMapping& fach_mapping, UnknownFachs* unknown_fachs) {
    fach = text::trim(fach);
    if (fach.empty()) return {};
    if (const std::string* mapped = fach_mapping.find(fach)) return *mapped;
    if (unknown_fachs != nullptr) unknown_fachs->insert(fach);
    return fach;
}

void UnknownFachs::take_list(std::string& out) {
    bool first = true;
    names_.take_sorted(
        [](std::string_view a, std::string_view b) {
            // By the lower-cased forms; names that differ only in case (Bio, bio) by their bytes.
            const std::strong_ordering lowered = text::compare_lowered(a, b) <=> 0;
            return std::is_lt(std::is_neq(lowered) ? lowered : a <=> b);
        },
        [&](std::string_view name) {
            if (!first) out.append(", ");
            out.append(name);
            first = false;
        });
}

}  // namespace kalvero
