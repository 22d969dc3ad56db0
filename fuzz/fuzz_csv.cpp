// Decoding plus CSV reading: any bytes either decode (to valid UTF-8) or are refused with a
// KonverterError for a byte Windows-1252 leaves undefined, or for UTF-8 characters beside bytes
// that are none. Whatever decodes is read record by
// record; the record count without building records must agree, and writing the records back and
// reading them again must give the same values.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/csv.h"
#include "engine/core/decoding.h"
#include "engine/core/error.h"
#include "engine/core/text.h"
#include "fuzz_support.h"

namespace {

using kalvero::fuzz::as_text;

bool has_undefined_windows_1252_byte(std::string_view bytes) {
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) return true;
    }
    return false;
}

// True where a UTF-8 character of U+0080 to U+00FF, or of U+0800 and above, starts anywhere but in
// a byte-order mark at the very start: what a Windows-1252 text does not hold by chance.
bool has_utf8_character(std::string_view bytes) {
    const auto at = [&](std::size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0U; };
    const auto follows = [&](std::size_t i) { return (at(i) & 0xC0) == 0x80; };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned lead = at(i);
        if ((lead == 0xC2 || lead == 0xC3) && follows(i + 1)) return true;
        const bool bom = i == 0 && bytes.substr(0, 3) == "\xEF\xBB\xBF";
        if (lead >= 0xE0 && lead <= 0xEF && follows(i + 1) && follows(i + 2) && !bom &&
            !(lead == 0xE0 && at(i + 1) < 0xA0) && !(lead == 0xED && at(i + 1) > 0x9F))
            return true;
        if (lead >= 0xF0 && lead <= 0xF4 && follows(i + 1) && follows(i + 2) && follows(i + 3) &&
            !(lead == 0xF0 && at(i + 1) < 0x90) && !(lead == 0xF4 && at(i + 1) > 0x8F))
            return true;
    }
    return false;
}

struct ReadRecord {
    std::vector<std::string> values;
    bool blank;
};

// Reads every record, checking what the reader promises about each one.
std::vector<ReadRecord> read_all(std::string_view text) {
    std::vector<ReadRecord> records;
    kalvero::csv::Reader reader(text);
    kalvero::csv::Record record;
    std::size_t last_position = 0;
    while (reader.next(record)) {
        FUZZ_EXPECT(reader.position() > last_position, "the reader did not move on");
        FUZZ_EXPECT(reader.position() <= text.size(), "the reader ran past the text");
        last_position = reader.position();
        if (record.unclosed_quote) FUZZ_EXPECT(reader.position() == text.size(), "an unclosed quote stopped early");
        if (record.blank)
            FUZZ_EXPECT(record.values.empty(), "a blank record has values");
        else
            FUZZ_EXPECT(!record.values.empty(), "a record that is not blank has no value");
        ReadRecord copy{{}, record.blank};
        for (const std::string_view value : record.values) copy.values.emplace_back(value);
        records.push_back(std::move(copy));
    }
    FUZZ_EXPECT(reader.position() == text.size(), "the reader stopped before the end of the text");
    return records;
}

// The writer writes an empty single value as an empty line, which reads back as a blank record.
bool same_record(const ReadRecord& a, const ReadRecord& b) {
    const auto empty_line = [](const ReadRecord& r) {
        return r.blank || (r.values.size() == 1 && r.values[0].empty());
    };
    if (empty_line(a) || empty_line(b)) return empty_line(a) && empty_line(b);
    return a.values == b.values;
}

// Decodes the bytes and checks what decoding promises; false when they are refused.
bool decode_checked(std::string_view bytes, kalvero::DecodedText& decoded) {
    const bool utf8 = kalvero::is_valid_utf8(bytes);
    // A file that is no text at all (UTF-16, a workbook) is not judged by the UTF-8 in it.
    const bool mixed = has_utf8_character(bytes) && !kalvero::is_binary_kind(kalvero::detect_file_kind(bytes));
    try {
        decoded = kalvero::decode_text(kalvero::BigString(bytes));
    } catch (const kalvero::KonverterError&) {
        FUZZ_EXPECT(!utf8 && (has_undefined_windows_1252_byte(bytes) || mixed), "decodable bytes were refused");
        return false;
    }
    const std::string_view text = decoded.text;
    FUZZ_EXPECT(kalvero::is_valid_utf8(text), "decoding produced invalid UTF-8");
    if (utf8) {
        FUZZ_EXPECT(decoded.encoding == "utf-8", "valid UTF-8 got the label " + decoded.encoding);
        const bool bom = bytes.substr(0, 3) == "\xEF\xBB\xBF";
        FUZZ_EXPECT(text == bytes.substr(bom ? 3 : 0), "UTF-8 text changed in decoding");
    } else {
        FUZZ_EXPECT(decoded.encoding == "windows-1252", "invalid UTF-8 got the label " + decoded.encoding);
        FUZZ_EXPECT(!has_undefined_windows_1252_byte(bytes), "an undefined Windows-1252 byte was accepted");
        FUZZ_EXPECT(!mixed, "UTF-8 characters beside bytes that are none were read as Windows-1252");
        const auto characters = static_cast<std::size_t>(std::count_if(
            text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
        FUZZ_EXPECT(characters == bytes.size(), "Windows-1252 must give one character per byte");
    }
    return true;
}

// Writes the records back as CSV; reading that again must give the same records.
void check_round_trip(const std::vector<ReadRecord>& records) {
    std::string written;
    for (const ReadRecord& record : records) {
        for (std::size_t i = 0; i < record.values.size(); ++i) {
            if (i > 0) written.push_back(kalvero::csv::SEPARATOR);
            const std::size_t used = written.size();
            written.resize(used + 2 * record.values[i].size() + 2);
            written.resize(static_cast<std::size_t>(kalvero::csv::write_value(written.data() + used, record.values[i]) -
                                                    written.data()));
        }
        written.append("\r\n");
    }
    const std::vector<ReadRecord> reread = read_all(written);
    FUZZ_EXPECT(reread.size() == records.size(), "written records read back as " + std::to_string(reread.size()) +
                                                     " instead of " + std::to_string(records.size()));
    for (std::size_t i = 0; i < records.size(); ++i)
        FUZZ_EXPECT(same_record(records[i], reread[i]), "record " + std::to_string(i + 1) + " changed when written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kalvero::DecodedText decoded;
    if (!decode_checked(as_text(data, size), decoded)) return 0;
    const std::string_view text = decoded.text;
    const std::vector<ReadRecord> records = read_all(text);
    FUZZ_EXPECT(kalvero::csv::count_records(text) == records.size(),
                "count_records says " + std::to_string(kalvero::csv::count_records(text)) + ", the reader read " +
                    std::to_string(records.size()));
    check_round_trip(records);
    for (const ReadRecord& record : records)
        for (const std::string& value : record.values) {
            const std::string_view trimmed = kalvero::text::trim(value);
            FUZZ_EXPECT(
                trimmed.data() >= value.data() && trimmed.data() + trimmed.size() <= value.data() + value.size(),
                "trim left the value");
            (void)kalvero::text::quoted_form(value);
        }
    return 0;
}
