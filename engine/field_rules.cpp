#include "engine/field_rules.h"

#include <algorithm>

#include "engine/error.h"
#include "engine/text.h"
#include "engine/unicode.h"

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

// The code points after the branch letter of a class name: how many (4 for four or more), the first
// three and the byte where the second starts.
struct KlassenTail {
    std::size_t count = 0;
    char32_t cps[3] = {};
    std::size_t second = 0;
};

KlassenTail tail_of(std::string_view klasse) {
    KlassenTail tail;
    for (std::size_t pos = 1; pos < klasse.size() && tail.count < 4; ++tail.count) {
        if (tail.count == 3) continue;  // a fourth code point: the name is too long to be rewritten
        tail.cps[tail.count] = text::next_code_point(klasse, pos);
        if (tail.count == 0) tail.second = pos;
    }
    return tail;
}

// A class name that is trimmed, not empty and no upper-school area. A branch letter followed by a
// digit (G5 → 05G), by a digit and a letter (R7b → 07Rb), or by "10" and a letter (H10a → 10Ha) is
// rewritten; every other name stays as it is. Lengths count code points, digits and letters are
// those of Unicode.
void append_klassenname(std::string& out, std::string_view klasse) {
    // The branch letter is one byte and at most three code points of up to four bytes follow it in
    // a name that is rewritten: a longer name stays as it is.
    const std::size_t n = klasse.size();
    if (n > 13 || !is_branch_letter(static_cast<unsigned char>(klasse[0]))) {
        out.append(klasse);
        return;
    }
    const KlassenTail tail = tail_of(klasse);
    const std::size_t count = tail.count;
    const char32_t* cps = tail.cps;
    const std::size_t second = tail.second;
    // The rewritten name: its code points in another order, one to four bytes each (more room than
    // four of them would change nothing).
    char rewritten[16];
    std::size_t length = 0;
    const auto put = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = 0; i < 4 && from + i < to; ++i) rewritten[length++] = klasse[from + i];
    };
    if (count == 1 && unicode::is_digit(cps[0])) {  // G5 → 05G
        rewritten[length++] = '0';
        put(1, n);
        put(0, 1);
    } else if (count == 2 && unicode::is_digit(cps[0]) && unicode::is_letter(cps[1])) {  // R7b → 07Rb
        rewritten[length++] = '0';
        put(1, second);
        put(0, 1);
        put(second, n);
    } else if (count == 3 && cps[0] == '1' && cps[1] == '0' && unicode::is_letter(cps[2])) {  // H10a → 10Ha
        put(1, 3);
        put(0, 1);
        put(3, n);
    } else {
        out.append(klasse);
        return;
    }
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

void rewrite_einzelklasse(std::string& out, std::string_view klasse, const TutorienTable& tutorien) {
    klasse = text::trim(klasse);
    if (klasse.empty()) return;
    if (const TutorienArea* area = tutorien.find(klasse)) return build_oberstufen_klassen(out, *area);
    append_klassenname(out, klasse);
}

void rewrite_klassen(std::string& out, std::string_view klassen, const TutorienTable& tutorien) {
    if (klassen.empty()) return;
    for (auto start = klassen.begin();;) {
        const auto end = std::find(start, klassen.end(), ',');
        rewrite_einzelklasse(out, std::string_view(start, end), tutorien);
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
            const int order = text::compare_lowered(a, b);
            return order != 0 ? order < 0 : a < b;
        },
        [&](std::string_view name) {
            if (!first) out.append(", ");
            out.append(name);
            first = false;
        });
}

}  // namespace kalvero
