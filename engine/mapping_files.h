#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kalvero {

inline constexpr std::string_view FACH_MAPPING_FILENAME = "Fach_Mapping.csv";
inline constexpr std::string_view TUTORIEN_CONFIG_FILENAME = "GOS_Tutorien_Mapping.csv";

/// The three upper-school areas, in their order.
inline constexpr std::string_view OBERSTUFEN_BEREICHE[] = {"E1/E2", "Q1/Q2", "Q3/Q4"};

/// WinStupas subject name → Schulportal subject name, in file order.
class FachMapping {
public:
    /// Adds an entry; false when the source name is mapped already.
    bool add(std::string source, std::string target);

    /// The mapped name, or null.
    const std::string* find(std::string_view source) const;

    const std::vector<std::pair<std::string, std::string>>& entries() const noexcept { return entries_; }

    /// No Schulportal name holds a character that a CSV writer must quote.
    bool targets_plain() const noexcept { return targets_plain_; }
    bool empty() const noexcept { return entries_.empty(); }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
    bool targets_plain_ = true;
    // Open addressing, at most half full. A slot holds the entry's number plus one (0: free) and,
    // for names of up to seven bytes, the name itself packed into a number, so that most lookups
    // compare two numbers instead of two strings.
    struct Slot {
        std::uint64_t packed = 0;
        std::uint32_t entry = 0;
    };
    void place(std::uint32_t entry);
    std::vector<Slot> index_ = std::vector<Slot>(16);
};

/// Upper-school area → its tutorial groups, in file order. An area missing here counts as empty.
struct TutorienTable {
    std::vector<std::pair<std::string, std::vector<std::string>>> areas;

    /// The area's groups, or null when the table lacks the area.
    const std::vector<std::string>* find(std::string_view area) const;
};

/// Loads and checks the subject mapping (default: Fach_Mapping.csv in the program folder).
FachMapping load_fach_mapping(const std::optional<std::filesystem::path>& config_path = std::nullopt);

/// Loads and checks the tutorial table (default: GOS_Tutorien_Mapping.csv in the program folder).
TutorienTable load_tutorien_config(const std::optional<std::filesystem::path>& config_path = std::nullopt);

}  // namespace kalvero
