#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/mapping_files.h"

namespace kalvero {

/// The columns of the SPH file, in order.
inline constexpr std::array<std::string_view, 10> SPH_FIELDS = {
    "Id", "Art", "Lehrerkuerzel", "Fach", "Kurs", "Raum", "Wochentag", "Stunde", "Woche", "Klassen"};

/// The check notes of a run, in order. A note about an Id is kept as its record number (and the
/// repeated Id), a few bytes each, so that an input with millions of notes costs little memory;
/// the texts are made when they are read.
class Warnings {
public:
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::string;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string;

        const_iterator() = default;
        std::string operator*() const;
        const_iterator& operator++();
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept { return a.at_ == b.at_; }

    private:
        friend class Warnings;
        const_iterator(const char* at, std::size_t record) noexcept : at_(at), record_(record) {}
        const char* at_ = nullptr;
        std::size_t record_ = 0;  // number of the last record noted before `at_`
    };
    using iterator = const_iterator;
    using value_type = std::string;

    /// "Zeile {record}: leere Id."
    void add_empty_id(std::size_t record);
    /// "Zeile {record}: doppelte Id {id in quoted form}."; `record` is not below an earlier one.
    void add_duplicate_id(std::size_t record, std::string_view id);
    /// Any other note.
    void push_back(std::string_view text);

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const_iterator begin() const noexcept { return {notes_.data(), 0}; }
    const_iterator end() const noexcept { return {notes_.data() + notes_.size(), 0}; }

private:
    void add(unsigned kind, std::size_t record, std::string_view text);

    std::string notes_;  // per note: kind and record number, then the length and bytes of its text
    std::size_t size_ = 0;
    std::size_t last_record_ = 0;
};

/// Records written and the check notes, in order.
struct ConversionResult {
    std::size_t count = 0;
    Warnings warnings;
};

/// Where a run puts the SPH text.
class SphOutput {
public:
    virtual ~SphOutput() = default;
    /// Called once, after the header check and before the first byte: a file is made here.
    virtual void open() = 0;
    /// The next piece of the SPH text.
    virtual void write(std::string_view bytes) = 0;
};

/// Converts the decoded text of a WinStupas export with loaded tables into SPH text, written to
/// `output`. Fails with one German message; `output` may have received part of the text then.
ConversionResult convert_text(std::string_view text, const TutorienTable& tutorien, const FachMapping& fach_mapping,
                              SphOutput& output);

/// Converts a WinStupas export into an SPH file. The mapping files come from the program folder
/// unless paths are given. Fails with one German message; then no output file has been put in
/// place and an older one is unchanged.
ConversionResult convert_file(const std::filesystem::path& input_path, const std::filesystem::path& output_path,
                              const std::optional<std::filesystem::path>& tutorien_config_path = std::nullopt,
                              const std::optional<std::filesystem::path>& fach_mapping_path = std::nullopt);

}  // namespace kalvero
