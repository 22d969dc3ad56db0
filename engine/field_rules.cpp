#include "field_rules.h"

#include "error.h"
#include "text.h"
#include "unicode.h"

namespace kalvero {

std::string_view rewrite_stunde(std::string_view stunde) {
    stunde = text::trim(stunde);
    for (const auto& [slot, lesson] : STUNDEN_MAPPING)
        if (slot == stunde) return lesson;
    throw KonverterError("Unbekannte Stundennummer: " + text::quoted_form(stunde));
}

std::string_view stunden_art(std::string_view stunde) noexcept {
    stunde = text::trim(stunde);
    return stunde == "1" || stunde == "4" || stunde == "7" || stunde == "10" || stunde == "11"
               ? ART_PAUSENAUFSICHT
               : ART_STUNDE;
}

namespace {

bool is_branch_letter(char32_t cp) noexcept { return cp == 'F' || cp == 'G' || cp == 'H' || cp == 'R'; }

bool is_oberstufen_bereich(std::string_view klasse) noexcept {
    for (const std::string_view area : OBERSTUFEN_BEREICHE)
        if (klasse == area) return true;
    return false;
}

}  // namespace

std::string build_oberstufen_klassen(std::string_view area, const TutorienTable& tutorien) {
    const std::vector<std::string>* groups = tutorien.find(area);
    if (groups == nullptr || groups->empty())
        throw KonverterError("Für " + std::string(area) + " sind keine Oberstufen-Tutorien hinterlegt.");
    std::string result(area);
    for (const std::string& group : *groups) {
        result.push_back(',');
        result.append(group);
    }
    return result;
}

std::string rewrite_einzelklasse(std::string_view klasse, const TutorienTable* tutorien) {
    klasse = text::trim(klasse);
    if (klasse.empty()) return {};
    if (is_oberstufen_bereich(klasse)) {
        if (tutorien != nullptr) return build_oberstufen_klassen(klasse, *tutorien);
        return build_oberstufen_klassen(klasse, load_tutorien_config());
    }
    // Class names in SPH form have at most four characters; anything longer stays as it is.
    if (klasse.size() > 16 || !is_branch_letter(static_cast<unsigned char>(klasse[0])))
        return std::string(klasse);
    std::string_view chars[5];
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < klasse.size() && count < 5;) {
        const std::size_t start = pos;
        text::next_code_point(klasse, pos);
        chars[count++] = klasse.substr(start, pos - start);
    }
    if (count < 2 || count > 4) return std::string(klasse);
    const auto cp = [&](std::size_t i) {
        std::size_t pos = 0;
        return text::next_code_point(chars[i], pos);
    };
    const std::string_view branch = chars[0];
    if (count == 2 && unicode::is_digit(cp(1))) return "0" + std::string(chars[1]) + std::string(branch);
    if (count == 3 && unicode::is_digit(cp(1)) && unicode::is_letter(cp(2)))
        return "0" + std::string(chars[1]) + std::string(branch) + std::string(chars[2]);
    if (count == 4 && chars[1] == "1" && chars[2] == "0" && unicode::is_letter(cp(3)))
        return "10" + std::string(branch) + std::string(chars[3]);
    return std::string(klasse);
}

std::string rewrite_klassen(std::string_view klassen, const TutorienTable* tutorien) {
    if (klassen.empty()) return {};
    std::string result;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = klassen.find(',', start);
        const std::size_t end = comma == std::string_view::npos ? klassen.size() : comma;
        result.append(rewrite_einzelklasse(klassen.substr(start, end - start), tutorien));
        if (comma == std::string_view::npos) break;
        result.push_back(',');
        start = comma + 1;
    }
    return result;
}

std::string_view rewrite_fach(std::string_view fach, const FachMapping& fach_mapping,
                              UnknownFachs* unknown_fachs) {
    fach = text::trim(fach);
    if (fach.empty()) return {};
    if (const std::string* mapped = fach_mapping.find(fach)) return *mapped;
    if (unknown_fachs != nullptr && unknown_fachs->find(fach) == unknown_fachs->end())
        unknown_fachs->emplace(fach);
    return fach;
}

}  // namespace kalvero
