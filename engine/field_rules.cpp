#include "engine/field_rules.h"

#include <algorithm>

#include "engine/csv.h"
#include "engine/error.h"
#include "engine/text.h"
#include "engine/unicode.h"

namespace kalvero {

std::string_view rewrite_stunde(std::string_view stunde) {
    stunde = text::trim(stunde);
    // "1" to "9" and "10" to "15": the slot's place in the table follows from its digits.
    std::size_t slot = 0;
    if (stunde.size() == 1 && stunde[0] >= '1' && stunde[0] <= '9') {
        slot = static_cast<std::size_t>(stunde[0] - '0');
    } else if (stunde.size() == 2 && stunde[0] == '1' && stunde[1] >= '0' && stunde[1] <= '5') {
        slot = static_cast<std::size_t>(10 + stunde[1] - '0');
    }
    if (slot != 0) return STUNDEN_MAPPING[slot - 1].second;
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

std::string build_oberstufen_klassen(std::string_view area, const TutorienTable& tutorien) {
    const std::vector<std::string>* groups = tutorien.find(area);
    if (groups == nullptr || groups->empty()) fail_without_tutorien(area);
    std::string result(area);
    for (const std::string& group : *groups) {
        result.push_back(',');
        result.append(group);
    }
    return result;
}

namespace {

// Rules 3 to 6 of a single class name that is trimmed, not empty and no upper-school area.
void append_klassenname(std::string& out, std::string_view klasse) {
    // Class names in SPH form have at most four characters; anything longer stays as it is.
    if (klasse.size() > 16 || !is_branch_letter(static_cast<unsigned char>(klasse[0]))) {
        out.append(klasse);
        return;
    }
    const auto ascii_digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
    // The usual class names are plain ASCII: G5, R7b, H10a.
    if (klasse.size() == 2 && ascii_digit(klasse[1])) {
        out.push_back('0');
        out.push_back(klasse[1]);
        out.push_back(klasse[0]);
        return;
    }
    if (klasse.size() == 3 && ascii_digit(klasse[1]) && ascii_letter(klasse[2])) {
        const char rewritten[] = {'0', klasse[1], klasse[0], klasse[2]};
        out.append(rewritten, 4);
        return;
    }
    if (klasse.size() == 4 && klasse[1] == '1' && klasse[2] == '0' && ascii_letter(klasse[3])) {
        const char rewritten[] = {'1', '0', klasse[0], klasse[3]};
        out.append(rewritten, 4);
        return;
    }
    if (std::all_of(klasse.begin(), klasse.end(), ascii)) {
        out.append(klasse);
        return;
    }
    std::string_view chars[5];
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < klasse.size() && count < 5;) {
        const std::size_t start = pos;
        text::next_code_point(klasse, pos);
        chars[count++] = klasse.substr(start, pos - start);
    }
    const auto cp = [&](std::size_t i) {
        std::size_t pos = 0;
        return text::next_code_point(chars[i], pos);
    };
    const std::string_view branch = chars[0];
    if (count == 2 && unicode::is_digit(cp(1))) {
        out.push_back('0');
        out.append(chars[1]).append(branch);
    } else if (count == 3 && unicode::is_digit(cp(1)) && unicode::is_letter(cp(2))) {
        out.push_back('0');
        out.append(chars[1]).append(branch).append(chars[2]);
    } else if (count == 4 && chars[1] == "1" && chars[2] == "0" && unicode::is_letter(cp(3))) {
        out.append("10").append(branch).append(chars[3]);
    } else {
        out.append(klasse);
    }
}

int oberstufen_index(std::string_view klasse) noexcept {
    for (int i = 0; i < 3; ++i)
        if (klasse == OBERSTUFEN_BEREICHE[i]) return i;
    return -1;
}

// Calls `item` for each ","-separated item of a class list, trimmed, and `comma` between them.
template <typename Item, typename Comma>
void for_each_klasse(std::string_view klassen, Item item, Comma comma) {
    // Class lists are short: a plain loop finds the commas faster than a library search.
    const std::size_t n = klassen.size();
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        while (end < n && klassen[end] != ',') ++end;
        item(text::trim(klassen.substr(start, end - start)));
        if (end == n) return;
        comma();
        start = end + 1;
    }
}

}  // namespace

std::string rewrite_einzelklasse(std::string_view klasse, const TutorienTable* tutorien) {
    klasse = text::trim(klasse);
    if (klasse.empty()) return {};
    if (oberstufen_index(klasse) >= 0) {
        if (tutorien != nullptr) return build_oberstufen_klassen(klasse, *tutorien);
        return build_oberstufen_klassen(klasse, load_tutorien_config());
    }
    std::string result;
    append_klassenname(result, klasse);
    return result;
}

std::string rewrite_klassen(std::string_view klassen, const TutorienTable* tutorien) {
    std::string result;
    if (klassen.empty()) return result;
    for_each_klasse(
        klassen, [&](std::string_view klasse) { result.append(rewrite_einzelklasse(klasse, tutorien)); },
        [&] { result.push_back(','); });
    return result;
}

KlassenRewriter::KlassenRewriter(const TutorienTable& tutorien) {
    for (std::size_t i = 0; i < expansions_.size(); ++i) {
        const std::vector<std::string>* groups = tutorien.find(OBERSTUFEN_BEREICHE[i]);
        if (groups != nullptr && !groups->empty())
            expansions_[i] = build_oberstufen_klassen(OBERSTUFEN_BEREICHE[i], tutorien);
        if (csv::needs_quotes(expansions_[i])) expansions_plain_ = false;
    }
}

void KlassenRewriter::append(std::string& out, std::string_view klassen) const {
    if (klassen.empty()) return;
    for_each_klasse(
        klassen,
        [&](std::string_view klasse) {
            if (klasse.empty()) return;
            const int area = oberstufen_index(klasse);
            if (area < 0) return append_klassenname(out, klasse);
            if (expansions_[static_cast<std::size_t>(area)].empty()) fail_without_tutorien(klasse);
            out.append(expansions_[static_cast<std::size_t>(area)]);
        },
        [&] { out.push_back(','); });
}

std::string_view rewrite_fach(std::string_view fach, const FachMapping& fach_mapping, UnknownFachs* unknown_fachs) {
    fach = text::trim(fach);
    if (fach.empty()) return {};
    if (const std::string* mapped = fach_mapping.find(fach)) return *mapped;
    if (unknown_fachs != nullptr && unknown_fachs->find(fach) == unknown_fachs->end()) unknown_fachs->emplace(fach);
    return fach;
}

}  // namespace kalvero
