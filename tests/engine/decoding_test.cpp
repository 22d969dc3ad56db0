#include "engine/core/decoding.h"

#include <gtest/gtest.h>

#include "engine/core/error.h"
#include "engine/core/path_names.h"
#include "engine/files/paths.h"
#include "engine/files/reading.h"
#include "tests/support/fenced.h"
#include "tests/support/files.h"

namespace kalvero {
namespace {

TEST(DecodingTest, StrictUtf8) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"Id;Fach", true},
        {"\xc3\xbc", true},           // ü
        {"\xc2\x80", true},           // U+0080, the first two-byte character
        {"\xdf\x80", true},           // U+07C0, NKo
        {"\xdf\xbf", true},           // U+07FF, the last two-byte character
        {"\xe0\xa0\x80", true},       // U+0800, the first three-byte character
        {"\xef\xbf\xbf", true},       // U+FFFF
        {"\xf0\x90\x80\x80", true},   // U+10000, the first four-byte character
        {"\xe0\x9f\xbf", false},      // overlong U+07FF
        {"\xf0\x8f\xbf\xbf", false},  // overlong U+FFFF
        {"\xc3\xc3", false},          // a lead where a continuation belongs
        {"\xe2\x82\x41", false},
        {"\xf0\x9f\x98\x41", false},
        {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
        {"\xed\x9f\xbf", true},       // U+D7FF
        {"\xee\x80\x80", true},       // U+E000
        {"\xc0\xaf", false},          // overlong /
        {"\xc1\xbf", false},          // overlong
        {"\xe0\x80\xaf", false},      // overlong
        {"\xf0\x80\x80\xaf", false},  // overlong
        {"\xed\xa0\x80", false},      // surrogate U+D800
        {"\xed\xbf\xbf", false},      // surrogate U+DFFF
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"\xff", false},
        {"\x80", false},     // lone continuation byte
        {"abc\xc3", false},  // cut off at the end
        {"abc\xe2\x82", false},
        {"\xe2\x82"
         "a",
         false},
        {"abcdefgh\xfcijklmnop", false},  // one Windows-1252 ü among ASCII
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(DecodingTest, CharactersAfterAsciiRunsOfEveryLength) {
    // The ASCII runs are skipped 64 and 16 bytes at a time: a character other than ASCII at every
    // place of the first blocks, and after it, must be seen, in UTF-8 and in Windows-1252.
    for (std::size_t run = 0; run <= 140; ++run) {
        for (std::size_t tail = 0; tail <= 18; tail += 9) {
            const std::string before(run, 'a'), after(tail, 'b');
            SCOPED_TRACE(std::to_string(run) + " " + std::to_string(tail));
            const DecodedText utf8 = decode_text(BigString(before + "\xc3\xa4" + after + "\xe2\x82\xac"));
            EXPECT_EQ(utf8.encoding, "utf-8");
            EXPECT_EQ(std::string_view(utf8.text), before + "ä" + after + "€");
            const DecodedText cp1252 = decode_text(BigString(before + "\xe4" + after + "\x80"));
            EXPECT_EQ(cp1252.encoding, "windows-1252");
            EXPECT_EQ(std::string_view(cp1252.text), before + "ä" + after + "€");
            // A UTF-8 character cut off by the end of a run of any length.
            EXPECT_FALSE(is_valid_utf8(before + after + "\xe2\x82"));
            // The check reads nothing after the text it is given.
            const testing::FencedText fenced(before + after);
            EXPECT_TRUE(is_valid_utf8(fenced.view()));
        }
    }
}

TEST(DecodingTest, Utf8KeepsTextAndDropsOneByteOrderMark) {
    EXPECT_EQ(decode_text("Fach;Kl\xc3\xa4").text, "Fach;Kl\xc3\xa4");
    EXPECT_EQ(decode_text("Fach").encoding, "utf-8");
    const DecodedText marked = decode_text("\xef\xbb\xbfId");
    EXPECT_EQ(marked.text, "Id");
    EXPECT_EQ(marked.encoding, "utf-8");
    EXPECT_EQ(decode_text("\xef\xbb\xbf\xef\xbb\xbfId").text, "\xef\xbb\xbfId");
    EXPECT_EQ(decode_text("Id\xef\xbb\xbf").text, "Id\xef\xbb\xbf");
    EXPECT_EQ(decode_text("").encoding, "utf-8");
    // A file that is nothing but the mark holds no text; two bytes of it are no mark.
    EXPECT_EQ(decode_text("\xef\xbb\xbf").text, "");
    EXPECT_EQ(decode_text("\xef\xbb").encoding, "windows-1252");
}

TEST(DecodingTest, InvalidUtf8DecodesWholeFileAsWindows1252) {
    // A UTF-8 ü beside a single Windows-1252 byte: the whole file is Windows-1252.
    const DecodedText mixed = decode_text("\xc3\xbc;\xfc");
    EXPECT_EQ(mixed.encoding, "windows-1252");
    EXPECT_EQ(mixed.text, "Ã¼;ü");
    // The byte-order mark is kept as three characters.
    EXPECT_EQ(decode_text("\xef\xbb\xbfId;\xe4").text, "ï»¿Id;ä");
    std::string high;
    for (int b = 0x80; b <= 0xff; ++b)
        if (b != 0x81 && b != 0x8d && b != 0x8f && b != 0x90 && b != 0x9d) high.push_back(static_cast<char>(b));
    EXPECT_EQ(decode_text(BigString(high)).text,
              "€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ\u00a0¡¢£¤¥¦§¨©ª«¬\u00ad®¯°±²³´µ¶·¸¹º»¼½¾¿"
              "ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖ×ØÙÚÛÜÝÞßàáâãäåæçèéêëìíîïðñòóôõö÷øùúûüýþÿ");
}

TEST(DecodingTest, UndefinedWindows1252BytesFailNamingByteAndOffset) {
    for (const char byte : {'\x81', '\x8d', '\x8f', '\x90', '\x9d'}) {
        const std::string bytes = std::string("abc\xe4") + byte;
        try {
            decode_text(BigString(bytes));
            FAIL() << "no failure for byte " << int(static_cast<unsigned char>(byte));
        } catch (const KonverterError& error) {
            const std::string message = error.what();
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(byte));
            EXPECT_NE(message.find(hex), std::string::npos) << message;
            EXPECT_NE(message.find("Position 4"), std::string::npos) << message;
        }
    }
}

std::string read_failure(const std::filesystem::path& path) {
    try {
        read_source_text(path);
    } catch (const KonverterError& error) {
        return error.what();
    }
    return "<read>";
}

TEST(DecodingTest, FilesThatCannotBeReadNameTheirReason) {
    testing::TempDir dir;
    testing::write_file(dir / "plan.csv", "Id\n");
    const auto message = [](const std::filesystem::path& path, const std::string& end) {
        return "Die Datei „" + path_text(path) + "“ " + end;
    };
    EXPECT_EQ(read_failure(dir / "fehlt.csv"), message(dir / "fehlt.csv", "wurde nicht gefunden."));
    EXPECT_EQ(read_failure(dir.path()),
              message(dir.path(), "kann nicht gelesen werden: Das ist ein Ordner, keine Datei."));
#ifndef _WIN32
    // Only a missing entry is "not found": a path through a file names its own reason.
    EXPECT_EQ(read_failure(dir / "plan.csv" / "x.csv"),
              message(dir / "plan.csv" / "x.csv", "kann nicht gelesen werden: Ein Teil des Pfades ist kein Ordner."));
#endif
}

#ifdef __linux__
// Files whose content the system makes up while they are read: /proc reports the size 0, a /sys
// attribute the size of a page and then gives less.
TEST(DecodingTest, GeneratedFilesAreRefusedForWhatTheyAre) {
    EXPECT_EQ(read_failure("/proc/version"),
              "Die Datei „/proc/version“ kann nicht gelesen werden: Sie meldet keine Größe, weil das System ihren "
              "Inhalt erst beim Lesen erzeugt; sie ist keine gespeicherte Datei.");
    const std::filesystem::path attribute = "/sys/kernel/mm/transparent_hugepage/enabled";
    if (!std::filesystem::exists(attribute)) GTEST_SKIP() << attribute << " is missing on this system";
    EXPECT_EQ(read_failure(attribute), "Die Datei „" + attribute.string() +
                                           "“ kann nicht gelesen werden: Ihr Inhalt wird vom System erst beim "
                                           "Lesen erzeugt; sie ist keine gespeicherte Datei.");
}
#endif

}  // namespace
}  // namespace kalvero
