#include "engine/field_rules.h"

#include <algorithm>

#include "engine/error.h"
#include "engine/text.h"
#include "engine/unicode.h"

namespace kalvero {

std::string_view rewrite_stunde(std::string_view stunde) {
    stunde = text::trim(stunde);
    for (const auto& [slot, lesson] : STUNDEN_MAPPING)
        if (slot == stunde) return lesson;
    throw KonverterError("Unbekannte Stundennummer: " + text::quoted_form(stunde));
}

std::string_view stunden_art(std::string_view stunde) noexcept {
    stunde = text::trim(stunde);
    return stunde == "1" || stunde == "4" || stunde == "7" || stunde == "10" || stunde == "11" ? ART_PAUSENAUFSICHT
                                                                                               : ART_STUNDE;
}

namespace {

bool is_branch_letter(char32_t cp) noexcept { return cp == 'F' || cp == 'G' || cp == 'H' || cp == 'R'; }

[[noreturn]] void fail_without_tutorien(std::string_view area) {
    throw KonverterError("Für " + std::string(area) + " sind keine Oberstufen-Tutorien hinterlegt.");
}

}  // namespace

namespace {

bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The usual class names are plain ASCII (G5, R7b, H10a): rewritten without decoding, or false when
// the name needs the character rules.
bool append_ascii_klassenname(std::string& out, std::string_view klasse) {
    if (klasse.size() == 2 && is_ascii_digit(klasse[1])) {
        const char rewritten[] = {'0', klasse[1], klasse[0]};
        out.append(rewritten, 3);
        return true;
    }
    if (klasse.size() == 3 && is_ascii_digit(klasse[1]) && is_ascii_letter(klasse[2])) {
        const char rewritten[] = {'0', klasse[1], klasse[0], klasse[2]};
        out.append(rewritten, 4);
        return true;
    }
    if (klasse.size() == 4 && klasse[1] == '1' && klasse[2] == '0' && is_ascii_letter(klasse[3])) {
        const char rewritten[] = {'1', '0', klasse[0], klasse[3]};
        out.append(rewritten, 4);
        return true;
    }
    return false;
}

// A class name that is trimmed, not empty and no upper-school area. A branch letter followed by a
// digit (G5 → 05G), by a digit and a letter (R7b → 07Rb), or by "10" and a letter (H10a → 10Ha) is
// rewritten; every other name stays as it is. Lengths count code points, digits and letters are
// those of Unicode.
void append_klassenname(std::string& out, std::string_view klasse) {
    // A rewritten name has at most four code points of at most four bytes each.
    if (klasse.size() > 16 || !is_branch_letter(static_cast<unsigned char>(klasse[0]))) {
        out.append(klasse);
        return;
    }
    if (append_ascii_klassenname(out, klasse)) return;
    if (std::all_of(klasse.begin(), klasse.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out.append(klasse);  // an ASCII name that the rules above leave as it is
        return;
    }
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

void append_einzelklasse(std::string& out, std::string_view klasse, const OberstufenKlassen& oberstufe) {
    klasse = text::trim(klasse);
    if (klasse.empty()) return;
    const std::string* written = oberstufe.find(klasse);
    if (written == nullptr) return append_klassenname(out, klasse);
    if (written->empty()) fail_without_tutorien(klasse);
    out.append(*written);
}

// The given table, or the default tutorial file when there is none.
OberstufenKlassen oberstufe_of(const TutorienTable* tutorien) {
    return tutorien != nullptr ? OberstufenKlassen(*tutorien) : OberstufenKlassen(load_tutorien_config());
}

}  // namespace

OberstufenKlassen::OberstufenKlassen(const TutorienTable& tutorien) {
    for (std::size_t i = 0; i < written_.size(); ++i) {
        const std::vector<std::string>* groups = tutorien.find(OBERSTUFEN_BEREICHE[i]);
        if (groups == nullptr || groups->empty()) continue;
        std::string& written = written_[i];
        written.assign(OBERSTUFEN_BEREICHE[i]);
        for (const std::string& group : *groups) written.append(",").append(group);
    }
}

const std::string* OberstufenKlassen::find(std::string_view klasse) const noexcept {
    // Every area is five characters with a slash in the middle; most class names fail that first.
    if (klasse.size() != 5 || klasse[2] != '/') return nullptr;
    for (std::size_t i = 0; i < written_.size(); ++i)
        if (klasse == OBERSTUFEN_BEREICHE[i]) return &written_[i];
    return nullptr;
}

std::string build_oberstufen_klassen(std::string_view area, const TutorienTable& tutorien) {
    const OberstufenKlassen oberstufe(tutorien);
    const std::string* written = oberstufe.find(area);
    if (written == nullptr || written->empty()) fail_without_tutorien(area);
    return *written;
}

std::string rewrite_einzelklasse(std::string_view klasse, const TutorienTable* tutorien) {
    std::string result;
    append_einzelklasse(result, klasse, oberstufe_of(tutorien));
    return result;
}

void append_klassen(std::string& out, std::string_view klassen, const OberstufenKlassen& oberstufe) {
    if (klassen.empty()) return;
    // Class lists are short: a plain loop finds the commas faster than a library search.
    const std::size_t n = klassen.size();
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        while (end < n && klassen[end] != ',') ++end;
        append_einzelklasse(out, klassen.substr(start, end - start), oberstufe);
        if (end == n) return;
        out.push_back(',');
        start = end + 1;
    }
}

std::string rewrite_klassen(std::string_view klassen, const TutorienTable* tutorien) {
    std::string result;
    append_klassen(result, klassen, oberstufe_of(tutorien));
    return result;
}

std::string_view rewrite_fach(std::string_view fach, const FachMapping& fach_mapping, UnknownFachs* unknown_fachs) {
    fach = text::trim(fach);
    if (fach.empty()) return {};
    if (const std::string* mapped = fach_mapping.find(fach)) return *mapped;
    if (unknown_fachs != nullptr && unknown_fachs->find(fach) == unknown_fachs->end()) unknown_fachs->emplace(fach);
    return fach;
}

}  // namespace kalvero
