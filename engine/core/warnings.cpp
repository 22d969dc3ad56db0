/*
 * Keeps warnings as packed bytes in one string and builds their German text only when an iterator
 * is dereferenced. A note is a head, which holds its kind and the distance to the previous note's
 * record, then for kinds other than an empty Id a length and that many bytes. Since records are
 * stored as distances, notes can only be read from the front, each step adding to the record
 * reached so far.
 */
#include "engine/core/warnings.h"

#include "engine/core/text.h"

namespace kalvero {

namespace {

// The note kinds of Warnings, in the two low bits of a note's head.
enum NoteKind : unsigned { NOTE_EMPTY_ID, NOTE_DUPLICATE_ID, NOTE_TEXT };

// Seven bits a byte, lowest first, the top bit set on all but the last: 300 becomes 0xAC 0x02.
void append_varint(std::string& out, std::size_t value) {
    for (; value >= 0x80; value >>= 7) out.push_back(static_cast<char>(0x80 | (value & 0x7F)));
    out.push_back(static_cast<char>(value));
}

std::size_t read_varint(const char*& at) noexcept {
    std::size_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*at++);
        value |= static_cast<std::size_t>(byte & 0x7F) << shift;
        if (byte < 0x80) return value;
    }
}

}  // namespace

std::string record_prefix(std::size_t number) { return "Zeile " + std::to_string(number) + ": "; }

void Warnings::add(unsigned kind, std::size_t record, std::string_view text) {
    // The difference is unsigned, so records must arrive in non-decreasing order. A duplicate Id
    // in record 9 after a note for record 5 gives 4 << 2 | 1 = 17, a single byte.
    append_varint(notes_, (record - last_record_) << 2 | kind);
    last_record_ = record;
    if (kind != NOTE_EMPTY_ID) {
        append_varint(notes_, text.size());
        notes_.append(text);
    }
    ++size_;
}

void Warnings::add_empty_id(std::size_t record) { add(NOTE_EMPTY_ID, record, {}); }

void Warnings::add_duplicate_id(std::size_t record, std::string_view id) { add(NOTE_DUPLICATE_ID, record, id); }

// Passing last_record_ makes the distance 0, so a free text leaves the record numbers of later
// notes as they are.
void Warnings::push_back(std::string_view text) { add(NOTE_TEXT, last_record_, text); }

std::string Warnings::const_iterator::operator*() const {
    // Reads through a copy, so dereferencing does not move the iterator and can be repeated.
    const char* at = at_;
    const std::size_t head = read_varint(at);
    const std::size_t record = record_ + (head >> 2);
    switch (head & 3) {
        case NOTE_EMPTY_ID: return record_prefix(record) + "leere Id.";
        case NOTE_DUPLICATE_ID: {
            const std::size_t length = read_varint(at);
            return record_prefix(record) + "doppelte Id " + text::quoted_form({at, length}) + ".";
        }
        default: {
            const std::size_t length = read_varint(at);
            return std::string(at, length);
        }
    }
}

Warnings::const_iterator& Warnings::const_iterator::operator++() {
    const std::size_t head = read_varint(at_);
    record_ += head >> 2;
    // Must skip exactly what add wrote for the kind, or the next head would be read from the wrong
    // byte.
    if ((head & 3) != NOTE_EMPTY_ID) {
        const std::size_t length = read_varint(at_);
        at_ += length;
    }
    return *this;
}

}  // namespace kalvero
