#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kalvero {

inline constexpr std::string_view FACH_MAPPING_FILENAME = "Fach_Mapping.csv";
inline constexpr std::string_view TUTORIEN_CONFIG_FILENAME = "GOS_Tutorien_Mapping.csv";

/// The three upper-school areas, in their order.
inline constexpr std::string_view OBERSTUFEN_BEREICHE[] = {"E1/E2", "Q1/Q2", "Q3/Q4"};

/// WinStupas subject name → Schulportal subject name.
class FachMapping {
public:
    /// Adds an entry; false when the source name is mapped already.
    bool add(std::string source, std::string target);

    /// The mapped name, or null.
    const std::string* find(std::string_view source) const;

    /// No Schulportal name holds a character that a CSV writer must quote.
    bool targets_plain() const noexcept { return targets_plain_; }
    bool empty() const noexcept { return names_.empty(); }

private:
    // Hashes std::string and std::string_view alike, so that a lookup needs no copy of the name. FNV-1a
    // inline: a subject name is a few bytes, fewer than the call of std::hash costs (bench/README.md).
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const noexcept {
            std::uint64_t hash = 0xcbf29ce484222325U;
            for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3U;
            return static_cast<std::size_t>(hash);
        }
    };

    std::unordered_map<std::string, std::string, NameHash, std::equal_to<>> names_;
    bool targets_plain_ = true;
};

/// An upper-school area, its tutorial groups in file order, and the class list it stands for.
struct TutorienArea {
    std::string name;
    std::vector<std::string> groups;
    /// "Q1/Q2,Q1a,Q1b": the area followed by its groups, joined once when the table is read rather
    /// than wherever a class list names the area.
    std::string klassen;
};

/// The upper-school areas and their tutorial groups (none in a new table).
struct TutorienTable {
    TutorienTable();

    /// The areas of OBERSTUFEN_BEREICHE, in its order.
    std::vector<TutorienArea> areas;

    /// The area, or null for a name that is none. Inline: every class name of a run is looked up.
    const TutorienArea* find(std::string_view area) const noexcept {
        for (std::size_t i = 0; i < std::size(OBERSTUFEN_BEREICHE); ++i)
            if (area == OBERSTUFEN_BEREICHE[i]) return &areas[i];
        return nullptr;
    }
};

/// Checks the decoded content of a subject mapping file and returns its mapping; `file_name` is the
/// name of the file in use, for the message about a quote that never closes.
FachMapping parse_fach_mapping(std::string_view content, std::string_view file_name = FACH_MAPPING_FILENAME);

/// Checks the decoded content of a tutorial file and returns its table; `file_name` as for
/// parse_fach_mapping.
TutorienTable parse_tutorien_config(std::string_view content, std::string_view file_name = TUTORIEN_CONFIG_FILENAME);

}  // namespace kalvero
