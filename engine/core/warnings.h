#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace kalvero {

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

/// "Zeile {number}: ", the start of a message about a record.
std::string record_prefix(std::size_t number);

}  // namespace kalvero
