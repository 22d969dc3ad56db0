#include "engine/field_rules.h"

#include <algorithm>

#include "engine/error.h"
#include "engine/text.h"
#include "engine/unicode.h"

namespace kalvero {

namespace {

// The slot table's row for a trimmed slot, or null.
const std::pair<std::string_view, std::string_view>* find_slot(std::string_view stunde) noexcept {
    stunde = text::trim(stunde);
    for (const auto& row : STUNDEN_MAPPING)
        if (row.first == stunde) return &row;
    return nullptr;
}

bool is_branch_letter(char32_t cp) noexcept { return cp == 'F' || cp == 'G' || cp == 'H' || cp == 'R'; }

bool is_oberstufen_bereich(std::string_view klasse) noexcept {
    return std::find(std::begin(OBERSTUFEN_BEREICHE), std::end(OBERSTUFEN_BEREICHE), klasse) !=
           std::end(OBERSTUFEN_BEREICHE);
}

// A class name that is trimmed, not empty and no upper-school area. A branch letter followed by a
// digit (G5 → 05G), by a digit and a letter (R7b → 07Rb), or by "10" and a letter (H10a → 10Ha) is
// rewritten; every other name stays as it is. Lengths count code points, digits and letters are
// those of Unicode.
void append_klassenname(std::string& out, std::string_view klasse) {
    if (!is_branch_letter(static_cast<unsigned char>(klasse[0]))) {
        out.append(klasse);
        return;
    }
    // The first five code points: a name of five or more is never rewritten.
    std::string_view chars[5];
    char32_t cps[5] = {};
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < klasse.size() && count < 5; ++count) {
        const std::size_t start = pos;
        cps[count] = text::next_code_point(klasse, pos);
        chars[count] = klasse.substr(start, pos - start);
    }
    const std::string_view branch = chars[0];
    if (count == 2 && unicode::is_digit(cps[1])) {
        out.append("0").append(chars[1]).append(branch);
    } else if (count == 3 && unicode::is_digit(cps[1]) && unicode::is_letter(cps[2])) {
        out.append("0").append(chars[1]).append(branch).append(chars[2]);
    } else if (count == 4 && cps[1] == '1' && cps[2] == '0' && unicode::is_letter(cps[3])) {
        out.append("10").append(branch).append(chars[3]);
    } else {
        out.append(klasse);
    }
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
    return lesson.find('/') != std::string_view::npos ? ART_PAUSENAUFSICHT : ART_STUNDE;
}

void build_oberstufen_klassen(std::string& out, std::string_view area, const TutorienTable& tutorien) {
    const std::vector<std::string>* groups = tutorien.find(area);
    if (groups == nullptr || groups->empty())
        throw KonverterError("Für " + std::string(area) + " sind keine Oberstufen-Tutorien hinterlegt.");
    out.append(area);
    for (const std::string& group : *groups) out.append(",").append(group);
}

void rewrite_einzelklasse(std::string& out, std::string_view klasse, const TutorienTable& tutorien) {
    klasse = text::trim(klasse);
    if (klasse.empty()) return;
    if (is_oberstufen_bereich(klasse)) return build_oberstufen_klassen(out, klasse, tutorien);
    append_klassenname(out, klasse);
}

void rewrite_klassen(std::string& out, std::string_view klassen, const TutorienTable& tutorien) {
    if (klassen.empty()) return;
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(klassen.find(',', start), klassen.size());
        rewrite_einzelklasse(out, klassen.substr(start, end - start), tutorien);
        if (end == klassen.size()) return;
        out.push_back(',');
        start = end + 1;
    }
}

std::string_view rewrite_fach(std::string_view fach, const FachMapping& fach_mapping, UnknownFachs* unknown_fachs) {
    fach = text::trim(fach);
    if (fach.empty()) return {};
    if (const std::string* mapped = fach_mapping.find(fach)) return *mapped;
    if (unknown_fachs != nullptr && unknown_fachs->find(fach) == unknown_fachs->end()) unknown_fachs->emplace(fach);
    return fach;
}

}  // namespace kalvero
