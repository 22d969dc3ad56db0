#include "engine/core/csv.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/support/fenced.h"

namespace kalvero::csv {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Records as lists of values; a blank record shows as a list with the single value "<blank>".
Rows read_all(std::string_view text) {
    Rows rows;
    Reader reader(text);
    Record record;
    while (reader.next(record)) {
        if (record.blank) {
            EXPECT_TRUE(record.values.empty());
            rows.push_back({"<blank>"});
            continue;
        }
        rows.emplace_back(record.values.begin(), record.values.end());
    }
    return rows;
}

TEST(CsvTest, ReadsTheDialect) {
    struct Case {
        std::string text;
        Rows expected;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {{"a"}}},
        {"a;b\r\nc;d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"a\nb\rc\r\nd", {{"a"}, {"b"}, {"c"}, {"d"}}},
        {"a\n\rb", {{"a"}, {"<blank>"}, {"b"}}},  // LF CR is two line ends
        {"a\r\n\r\nb\n\n", {{"a"}, {"<blank>"}, {"b"}, {"<blank>"}}},
        {"\n", {{"<blank>"}}},
        {";;", {{"", "", ""}}},
        {"  ", {{"  "}}},
        {"\"\"", {{""}}},
        {"a;", {{"a", ""}}},
        {"\"a;b\";c", {{"a;b", "c"}}},
        {"\"x\r\ny\";z\nq", {{"x\r\ny", "z"}, {"q"}}},
        {"\"say \"\"hi\"\"\"", {{"say \"hi\""}}},
        {"\"ab\"cd;e", {{"abcd", "e"}}},  // text after the closing quote is appended
        {"\"ab\"c\"d\";e", {{"abc\"d\"", "e"}}},
        {"a\"b\";c", {{"a\"b\"", "c"}}},  // quotes inside an unquoted value are data
        {" \"a\"", {{" \"a\""}}},
        {"\"open;x\ny;z", {{"open;x\ny;z"}}},  // an unclosed quote runs to the end
        {std::string("a\0b;\\;\u2028", 9), {{std::string("a\0b", 3), "\\", "\u2028"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_all(c.text), c.expected) << c.text;
}

TEST(CsvTest, ReadsNothingBeyondTheTextItIsGiven) {
    // The text is a view into a longer one: what follows it (a separator, a line end, a double
    // quote) must not end, open or add a value, neither in the block pass nor value by value.
    struct Case {
        std::string whole;
        std::size_t length;
        Rows expected;
    };
    const Case cases[] = {
        {"a;\"b\"", 2, {{"a", ""}}},
        {"a;b;\r\n", 4, {{"a", "b", ""}}},
        {"\"ab\"cd", 3, {{"ab"}}},
        {"0123456789abcde;z\n", 15, {{"0123456789abcde"}}},
        {"x;0123456789abcdef0123456789abc\nz", 31, {{"x", "0123456789abcdef0123456789abc"}}},
        {"0123456789abcdef;0123456789abcd;\"q\"", 32, {{"0123456789abcdef", "0123456789abcd", ""}}},
        {"a\r\nb", 2, {{"a"}}},
        {"a;b\r\r\n", 5, {{"a", "b"}, {"<blank>"}}},
    };
    for (const auto& c : cases) {
        const std::string_view text = std::string_view(c.whole).substr(0, c.length);
        EXPECT_EQ(read_all(text), c.expected) << ::testing::PrintToString(text);
        EXPECT_EQ(count_records(text), c.expected.size()) << ::testing::PrintToString(text);
        // The next record starts within the text, and after the last one at its end.
        Reader reader(text);
        Record record;
        while (reader.next(record)) EXPECT_LE(reader.position(), text.size()) << ::testing::PrintToString(text);
        EXPECT_EQ(reader.position(), text.size()) << ::testing::PrintToString(text);
    }
}

TEST(CsvTest, NeverReadsPastTheEndOfItsText) {
    // Texts that end right before memory that may not be read, with every ending the reader looks
    // past a byte at: a closing quote, a doubled one, an unclosed one, a separator, CR, a quote
    // inside an unquoted value; the lead moves the end across the 16-byte blocks of the fast pass.
    const std::string endings[] = {"\"ab\"", "\"a\"\"b\"", "\"ab\"\"", "\"",      "a\"",
                                   "x;",     "\r",         "x\r",      "\"a\"\r", "\"\"\"\""};
    for (std::size_t lead = 0; lead <= 34; ++lead)
        for (const std::string& ending : endings)
            for (const std::string& start : {std::string(), std::string("a;"), std::string("x\n")}) {
                const std::string text = start + std::string(lead, 'v') + ";" + ending;
                const testing::FencedText fenced(text);
                const std::string_view view = fenced.view();
                EXPECT_EQ(read_all(view), read_all(text)) << ::testing::PrintToString(text);
                EXPECT_EQ(count_records(view), count_records(text)) << ::testing::PrintToString(text);
                Reader reader(view);
                Record record;
                const ColumnSelection columns({1, 0});
                std::size_t selected = 0;
                while (reader.next(record, columns)) ++selected;
                std::size_t visited = 0;
                Reader visiting(view);
                while (visiting.next(record, [&](std::size_t, std::string_view) { ++visited; })) {}
                EXPECT_EQ(selected, read_all(text).size()) << ::testing::PrintToString(text);
                EXPECT_GT(visited, 0U) << ::testing::PrintToString(text);
            }
}

struct Plain {
    std::vector<std::string> values;
    bool blank = false, unclosed = false, plain = true;
    bool operator==(const Plain&) const = default;
};

// One value read one character at a time from `i` up to the next ';' or line end: a quoted part
// first where one begins, then the rest. Notes in `r` whether it was quoted or its quote never closed.
std::string read_value_slowly(std::string_view t, std::size_t& i, Plain& r) {
    std::string v;
    if (i < t.size() && t[i] == '"') {
        r.plain = false;
        for (++i;;) {
            if (i >= t.size()) {
                r.unclosed = true;
                break;
            }
            if (t[i] == '"' && i + 1 < t.size() && t[i + 1] == '"') {
                v += '"';
                i += 2;
            } else if (t[i] == '"') {
                ++i;
                break;
            } else {
                v += t[i++];
            }
        }
    }
    for (; i < t.size() && t[i] != ';' && t[i] != '\r' && t[i] != '\n'; ++i) {
        if (t[i] == '"') r.plain = false;
        v += t[i];
    }
    return v;
}

// The dialect read one character at a time, as a yardstick for the reader's block scans.
std::vector<Plain> read_slowly(std::string_view t) {
    std::vector<Plain> out;
    std::size_t i = 0;
    const auto line_end = [&] { i += (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ? 2 : 1; };
    while (i < t.size()) {
        Plain r;
        if (t[i] == '\r' || t[i] == '\n') {
            r.blank = true;
            line_end();
            out.push_back(r);
            continue;
        }
        for (;;) {
            r.values.push_back(read_value_slowly(t, i, r));
            if (i >= t.size()) break;
            if (t[i] == ';') {
                ++i;
                continue;
            }
            line_end();
            break;
        }
        out.push_back(r);
    }
    return out;
}

TEST(CsvTest, AgreesWithACharacterByCharacterReading) {
    // Long and short values, so that values and records start and end anywhere in a 16-byte block.
    const std::string pieces[] = {
        "a", "Lehrerkuerzel", "\xc3\xa4", ";", ";", ";", "\r\n", "\n", "\r", "\"", "\"\"", " ", "0123456789abcdefghij"};
    std::mt19937 random(20261216);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 60);
        for (int k = 0; k < length; ++k) {
            // Double quotes are rarer than the rest, as in real exports.
            std::size_t piece = random() % std::size(pieces);
            if ((piece == 9 || piece == 10) && random() % 4 != 0) piece = 0;
            text += pieces[piece];
        }
        std::vector<Plain> read;
        Reader reader(text);
        Record record;
        while (reader.next(record)) {
            // Only records without any double quote are plain, blank ones among them.
            read.push_back(
                {{record.values.begin(), record.values.end()}, record.blank, record.unclosed_quote, record.plain});
        }
        const std::vector<Plain> expected = read_slowly(text);
        ASSERT_EQ(read.size(), expected.size()) << ::testing::PrintToString(text);
        for (std::size_t i = 0; i < read.size(); ++i) {
            EXPECT_EQ(read[i].values, expected[i].values) << ::testing::PrintToString(text) << " record " << i;
            EXPECT_EQ(read[i].blank, expected[i].blank) << ::testing::PrintToString(text);
            EXPECT_EQ(read[i].unclosed, expected[i].unclosed) << ::testing::PrintToString(text);
            EXPECT_EQ(read[i].plain, expected[i].plain) << ::testing::PrintToString(text) << " record " << i;
        }
        EXPECT_EQ(count_records(text), expected.size()) << ::testing::PrintToString(text);
    }
}

TEST(CsvTest, ValuesOfEveryLengthAroundTheBlockBoundaries) {
    // Two records of two values each; the lengths move every value end and every double quote
    // across the 16-byte blocks of the fast pass, whichever way the record starts in its block.
    for (std::size_t lead = 0; lead < 3; ++lead)
        for (std::size_t a = 0; a <= 34; ++a)
            for (std::size_t b = 0; b <= 34; b += (b < 18 ? 1 : 8))
                for (const char* quote : {"", "\"", "mid", "end"}) {
                    std::string first(a, 'a');
                    if (std::string_view(quote) == "\"" && a > 0) first[0] = '"';
                    if (std::string_view(quote) == "mid" && a > 0) first[a / 2] = '"';
                    if (std::string_view(quote) == "end" && a > 0) first[a - 1] = '"';
                    const std::string text = std::string(lead, 'x') + ";" + first + ";" + std::string(b, 'b') + "\r\n" +
                                             std::string(b, 'c') + ";" + first + "\n";
                    std::vector<Plain> read;
                    Reader reader(text);
                    Record record;
                    while (reader.next(record))
                        read.push_back({{record.values.begin(), record.values.end()},
                                        record.blank,
                                        record.unclosed_quote,
                                        record.plain});
                    const std::vector<Plain> expected = read_slowly(text);
                    ASSERT_EQ(read, expected) << ::testing::PrintToString(text);
                }
}

TEST(CsvTest, KeepsOnlyTheSelectedColumnsInTheirOrder) {
    struct Case {
        std::string text;
        std::vector<std::size_t> positions;
        Rows expected;
    };
    const Case cases[] = {
        {"a;b;c;d\n", {1, 3}, {{"b", "d"}}},
        {"a;b;c;d\n", {3, 0, 2}, {{"d", "a", "c"}}},
        {"a;b\n", {0, 1, 2}, {{"a", "b", ""}}},
        {"a;\"b;\"\"x\";\"c\nd\";e\n", {2, 1, 0}, {{"c\nd", "b;\"x", "a"}}},
        {"\"keep\";\"skip\";\"\"\"x\"\n\"\";z\n", {0}, {{"keep"}, {""}}},
        {"\"skip\";\"keep\"\n", {1}, {{"keep"}}},
        {"a;b\n\nc;d", {1}, {{"b"}, {"<blank>"}, {"d"}}},
        {"0123456789abcdef;0123456789abcdefg;x;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;z\ny",
         {1, 47, 0},
         {{"0123456789abcdefg", "z", "0123456789abcdef"}, {"", "", "y"}}},
        {"a;b;\"open\n;b", {1, 2}, {{"b", "open\n;b"}}},
        {"a;b", {}, {{}}},
        // A position named twice fills both values.
        {"a;\"b\"\n", {1, 1}, {{"b", "b"}}},
    };
    for (const auto& c : cases) {
        Rows rows;
        Reader reader(c.text);
        Record record;
        const ColumnSelection columns(c.positions);
        while (reader.next(record, columns)) {
            if (record.blank) {
                rows.push_back({"<blank>"});
                continue;
            }
            rows.emplace_back(record.values.begin(), record.values.end());
        }
        EXPECT_EQ(rows, c.expected) << c.text;
    }
}

TEST(CsvTest, HandsEveryValueToAVisitor) {
    const std::string text = "a;\"b;c\";;\"d\"\"\"x\n\ne";
    Reader reader(text);
    Record record;
    std::vector<std::pair<std::size_t, std::string>> seen;
    const ValueVisitor visit = [&](std::size_t index, std::string_view value) { seen.emplace_back(index, value); };
    ASSERT_TRUE(reader.next(record, visit));
    EXPECT_TRUE(record.values.empty());
    EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::string>>{{0, "a"}, {1, "b;c"}, {2, ""}, {3, "d\"x"}}));
    seen.clear();
    ASSERT_TRUE(reader.next(record, visit));
    EXPECT_TRUE(record.blank);
    ASSERT_TRUE(reader.next(record, visit));
    EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::string>>{{0, "e"}}));
    EXPECT_FALSE(reader.next(record, visit));
}

TEST(CsvTest, FlagsAnUnclosedQuote) {
    Reader reader("a;\"b\nc;d\n");
    Record record;
    ASSERT_TRUE(reader.next(record));
    EXPECT_TRUE(record.unclosed_quote);
    EXPECT_EQ(record.value(1), "b\nc;d\n");
    EXPECT_FALSE(reader.next(record));

    Reader closed("\"b\"\nc");
    ASSERT_TRUE(closed.next(record));
    EXPECT_FALSE(record.unclosed_quote);
}

TEST(CsvTest, ValueBeyondTheRecordIsEmpty) {
    Reader reader("a;b");
    Record record;
    ASSERT_TRUE(reader.next(record));
    EXPECT_EQ(record.value(1), "b");
    EXPECT_EQ(record.value(2), "");
}

TEST(CsvTest, CountsRecordsLikeTheReader) {
    const std::string texts[] = {
        "",
        "a",
        "a\n",
        "a\n\n",
        "\n",
        "\r\n\r\n",
        "a\n\rb",
        "\"x\ny\"\nz",
        "\"open\n\n\n",
        "a;\"b\"\"\nc\";d\ne",
        "\"a\"b\"\nc\nd",
        "x\"\ny\"\n",
        "\"",
        "\"\"",
        "\"\"\"",
        "a;\"",
        "\n\"x\ny\"\nz",
        "\r\"\r\"\r",
        "a;\"\";\"\n\";\n",
        "\"ab\"x\"y\nz\"\n",
        "\"x\"\"\n\"\n",
        "0123456789abcdef\"\n\n;\"\n\"",
        "0123456789abcdef0123456789;\"0123456789abcdef\n0123456789abcdef\"\r\n\r\n",
    };
    for (const auto& text : texts) EXPECT_EQ(count_records(text), read_all(text).size()) << text;
}

// A value as the writer writes it.
std::string written(std::string_view value) {
    std::string out(2 * value.size() + 2, '\0');
    out.resize(static_cast<std::size_t>(write_value(out.data(), value) - out.data()));
    return out;
}

// A record as the writer writes it: values separated by ";", ended by CR LF.
std::string written_record(const std::vector<std::string>& values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) out += (i > 0 ? ";" : "") + written(values[i]);
    return out + "\r\n";
}

TEST(CsvTest, WritesQuotesOnlyWhereNeeded) {
    struct Case {
        std::string value;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"Ma", "Ma"},
        {" a ", " a "},
        {"a;b", "\"a;b\""},
        {"x\"y", "\"x\"\"y\""},
        {"a\r\nb", "\"a\r\nb\""},
        {"a\nb", "\"a\nb\""},
        {"\r", "\"\r\""},
        {"a,b", "a,b"},
    };
    for (const auto& c : cases) EXPECT_EQ(written(c.value), c.expected) << c.value;

    // Each character that forces quotes, at every place of values up to 40 bytes.
    for (std::size_t length = 1; length <= 40; ++length) {
        const std::string plain(length, 'v');
        EXPECT_FALSE(needs_quotes(plain)) << length;
        EXPECT_EQ(written(plain), plain);
        for (std::size_t at = 0; at < length; ++at)
            for (const char c : {';', '"', '\r', '\n'}) {
                std::string value = plain;
                value[at] = c;
                EXPECT_TRUE(needs_quotes(value)) << length << " " << at << " " << int(c);
            }
    }
}

TEST(CsvTest, WrittenValuesReadBackUnchanged) {
    const std::vector<std::string> values = {"", "\"", "a;b", "x\r\ny", "\"q\"", "plain", "\n"};
    EXPECT_EQ(read_all(written_record(values)), Rows{values});
}

}  // namespace
}  // namespace kalvero::csv
