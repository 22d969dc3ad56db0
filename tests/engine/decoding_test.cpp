#include "engine/core/decoding.h"

#include <gtest/gtest.h>

#include "engine/core/path_names.h"
#include "engine/files/mapping_files.h"
#include "engine/files/paths.h"
#include "engine/files/reading.h"
#include "tests/support/failure.h"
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
            const test::FencedText fenced(before + after);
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
    // The byte-order mark is kept as three characters.
    EXPECT_EQ(decode_text("\xef\xbb\xbfId;\xe4").text, "ï»¿Id;ä");
    std::string high;
    for (int b = 0x80; b <= 0xff; ++b)
        if (b != 0x81 && b != 0x8d && b != 0x8f && b != 0x90 && b != 0x9d) high.push_back(static_cast<char>(b));
    EXPECT_EQ(decode_text(BigString(high)).text,
              "€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ\u00a0¡¢£¤¥¦§¨©ª«¬\u00ad®¯°±²³´µ¶·¸¹º»¼½¾¿"
              "ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖ×ØÙÚÛÜÝÞßàáâãäåæçèéêëìíîïðñòóôõö÷øùúûüýþÿ");
}

// The text of the mixed-encoding refusal for the two lines, with the advice for an export.
std::string mixed_refusal(std::size_t utf8_line, std::size_t other_line) {
    const std::string other = "Zeile " + std::to_string(other_line) + " der Datei";
    return "Ihr Inhalt mischt zwei Zeichenkodierungen: Das erste Sonderzeichen in UTF-8 steht in Zeile " +
           std::to_string(utf8_line) + " der Datei, das erste Byte, das kein UTF-8 ist (wohl Windows-1252), in " +
           other +
           ". So gelesen würden Umlaute verfälscht.\n\nBitte den Stundenplan erneut aus WinStupas exportieren, oder "
           "die "
           "Datei in einem Texteditor öffnen, " +
           other + " prüfen und die Datei einmal als UTF-8 speichern.";
}

TEST(DecodingTest, Utf8BesideBytesThatAreNoneIsRefusedNamingBothLines) {
    // The export as measured: UTF-8 umlauts, and one Windows-1252 byte in a column nobody reads.
    EXPECT_KONVERTER_ERROR(decode_text("Id;Fach\r\n1;M\xc3\x9c\r\n2;Raum\xe4nderung\r\n"),
                           "Ihr Inhalt mischt zwei Zeichenkodierungen: Das erste Sonderzeichen in UTF-8 steht in "
                           "Zeile 2 der Datei, das erste Byte, das kein UTF-8 ist (wohl Windows-1252), in Zeile 3 der "
                           "Datei. So gelesen würden Umlaute verfälscht.\n\nBitte den Stundenplan erneut aus WinStupas "
                           "exportieren, oder die Datei in einem Texteditor öffnen, Zeile 3 der Datei prüfen und die "
                           "Datei einmal als UTF-8 speichern.");
    struct Case {
        std::string bytes;
        std::size_t utf8_line;
        std::size_t other_line;
    };
    const Case cases[] = {
        {"\xfc\n\n\xc3\xbc", 3, 1},                       // the other byte first
        {"\xc3\xbc\xfc", 1, 1},                           // both on one line
        {"a\rb\r\xe2\x82\xac\r\r\xe4", 3, 5},             // € after lines ended by CR alone
        {"a\r\n\r\n\xc2\xa0\xff", 3, 3},                  // CR LF ends one line
        {"a\n\r\xc3\xa4\x80", 3, 3},                      // LF CR end two
        {"\xf0\x9f\x98\x80 \xe4", 1, 1},                  // a character of four bytes
        {"\xef\xbb\xbf\xe2\x80\x93\n\xe4", 1, 2},         // behind the byte-order mark, an en dash
        {"\xc3\xa4\n\xe2\x82", 1, 2},                     // a character cut off at the end
        {"\xc3\xa4\n\xc0\xaf", 1, 2},                     // an overlong form
        {"x\n\xed\xa0\x80\n\xc3\x84", 3, 2},              // an encoded surrogate is no UTF-8
        {std::string(70, 'a') + "\n\xe4\xc3\xa4", 2, 2},  // after a long ASCII run
        // "Ã¼" written in Windows-1252 is the UTF-8 of ü: in a Windows-1252 file it is text that
        // was garbled once already, and beside an ä it is refused too.
        {"\xc3\xbc;\xe4", 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_KONVERTER_ERROR(decode_text(BigString(c.bytes)), mixed_refusal(c.utf8_line, c.other_line))
            << testing::PrintToString(c.bytes);
    // A mapping file is saved again, not exported.
    EXPECT_KONVERTER_ERROR(decode_text("Bereich;Tutorium\nQ1/Q2;Q1\xc3\xa4\nQ1/Q2;Q1\xe4", FileRole::mapping_file),
                           "Ihr Inhalt mischt zwei Zeichenkodierungen: Das erste Sonderzeichen in UTF-8 steht in "
                           "Zeile 2 der Datei, das erste Byte, das kein UTF-8 ist (wohl Windows-1252), in Zeile 3 der "
                           "Datei. So gelesen würden Umlaute verfälscht.\n\nBitte die Datei in einem Texteditor "
                           "öffnen, Zeile 3 der Datei prüfen und sie einmal als UTF-8 speichern.");
}

TEST(DecodingTest, Windows1252ThatHappensToHoldUtf8IsReadAsBefore) {
    // Windows-1252 puts Ä … ß (C4–DF) before quotation marks, dashes, the euro sign or a
    // non-breaking space: two-byte UTF-8 above U+00FF, which German text in UTF-8 does not use.
    // A leading byte-order mark before Windows-1252 bytes is kept as ï»¿.
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"\x84"
         "Fu\xdf\x93 \xe4",
         "„Fuß“ ä"},
        {"Ma\xdf\x80;\xfc", "Maß€;ü"},
        {"S\xdc\x85;\xf6", "SÜ…;ö"},
        {"\xc4\x96\xd6\xa0\xdc\xbb;\xe4", "Ä–Ö\u00a0Ü»;ä"},
        {"\xef\xbb\xbfId;\xe4", "ï»¿Id;ä"},
        {"\xe4\xc3", "äÃ"},  // a lead byte cut off at the end is no character
        {"\xe4\xe2\x82", "äâ‚"},
    };
    for (const Case& c : cases) {
        const DecodedText decoded = decode_text(BigString(c.bytes));
        EXPECT_EQ(decoded.encoding, "windows-1252") << testing::PrintToString(c.bytes);
        EXPECT_EQ(std::string_view(decoded.text), c.text) << testing::PrintToString(c.bytes);
    }
}

TEST(DecodingTest, MixedFilesAreRefusedWithTheirNameAndTheMappingFilesToo) {
    test::TempDir dir;
    const std::string mixed = "Bereich;Tutorium\r\nQ1/Q2;M\xc3\xbcller\r\nQ1/Q2;M\xfcller\r\n";
    const std::string advice =
        ". So gelesen würden Umlaute verfälscht.\n\nBitte die Datei in einem Texteditor öffnen, Zeile 3 der Datei "
        "prüfen und sie einmal als UTF-8 speichern.";
    const std::string lines =
        " kann nicht gelesen werden. Ihr Inhalt mischt zwei Zeichenkodierungen: Das erste Sonderzeichen in UTF-8 "
        "steht in Zeile 2 der Datei, das erste Byte, das kein UTF-8 ist (wohl Windows-1252), in Zeile 3 der Datei";
    for (const char* name : {"Fach_Mapping.csv", "GOS_Tutorien_Mapping.csv"}) {
        test::write_file(dir / name, mixed);
        const std::string failure = test::konverter_error_of([&] {
            if (std::string_view(name) == "Fach_Mapping.csv")
                load_fach_mapping(dir / name);
            else
                load_tutorien_config(dir / name);
        });
        EXPECT_EQ(failure, "Die Datei " + named_path(dir / name) + lines + advice);
    }
    test::write_file(dir / "plan.csv", mixed);
    EXPECT_KONVERTER_ERROR(read_source_text(dir / "plan.csv"),
                           "Die Datei " + named_path(dir / "plan.csv") + lines +
                               mixed_refusal(2, 3).substr(mixed_refusal(2, 3).find(". So gelesen")));
}

TEST(DecodingTest, Windows1252IsDecodedInPlaceWhateverTheRunsAroundEachByte) {
    // The text is written from its end, skipping ASCII 16 bytes at a time: each byte from 0x80 on,
    // at every place of a text longer than three such blocks and before runs of any length, must
    // come out as it does alone (InvalidUtf8DecodesWholeFileAsWindows1252 pins that).
    for (unsigned b = 0x80; b <= 0xFF; b += 3) {
        if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) continue;
        const std::string alone = std::string(decode_text(BigString(std::string(1, static_cast<char>(b)))).text);
        for (std::size_t place = 0; place < 48; ++place) {
            for (const std::size_t tail : {std::size_t{0}, std::size_t{1}, std::size_t{17}}) {
                const std::string before(place, 'a'), after(47 - place, 'b'), end(tail, 'c');
                const DecodedText decoded =
                    decode_text(BigString(before + static_cast<char>(b) + after + ";\x80" + end));
                EXPECT_EQ(std::string_view(decoded.text), before + alone + after + ";€" + end) << b << " at " << place;
            }
        }
    }
}

TEST(DecodingTest, UndefinedWindows1252BytesFailNamingByteAndOffset) {
    for (const char byte : {'\x81', '\x8d', '\x8f', '\x90', '\x9d'}) {
        const std::string bytes = std::string("abc\xe4") + byte;
        const std::string message = test::konverter_error_of([&] { decode_text(BigString(bytes)); });
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(byte));
        EXPECT_NE(message.find(hex), std::string::npos) << message;
        EXPECT_NE(message.find("Position 4"), std::string::npos) << message;
    }
}

TEST(DecodingTest, FilesThatCannotBeReadNameTheirReason) {
    test::TempDir dir;
    test::write_file(dir / "plan.csv", "Id\n");
    const auto message = [](const std::filesystem::path& path, const std::string& end) {
        return "Die Datei „" + path_text(path) + "“ " + end;
    };
    EXPECT_KONVERTER_ERROR(read_source_text(dir / "fehlt.csv"), message(dir / "fehlt.csv", "wurde nicht gefunden."));
    EXPECT_KONVERTER_ERROR(read_source_text(dir.path()),
                           message(dir.path(), "kann nicht gelesen werden: Das ist ein Ordner, keine Datei."));
#ifndef _WIN32
    // Only a missing entry is "not found": a path through a file names its own reason.
    EXPECT_KONVERTER_ERROR(
        read_source_text(dir / "plan.csv" / "x.csv"),
        message(dir / "plan.csv" / "x.csv", "kann nicht gelesen werden: Ein Teil des Pfades ist kein Ordner."));
#endif
}

#ifdef __linux__
// Files whose content the system makes up while they are read: /proc reports the size 0, a /sys
// attribute the size of a page and then gives less.
TEST(DecodingTest, GeneratedFilesAreRefusedForWhatTheyAre) {
    EXPECT_KONVERTER_ERROR(
        read_source_text("/proc/version"),
        "Die Datei „/proc/version“ kann nicht gelesen werden: Sie meldet keine Größe, weil das System ihren "
        "Inhalt erst beim Lesen erzeugt; sie ist keine gespeicherte Datei.");
    const std::filesystem::path attribute = "/sys/kernel/mm/transparent_hugepage/enabled";
    if (!std::filesystem::exists(attribute)) GTEST_SKIP() << attribute << " is missing on this system";
    EXPECT_KONVERTER_ERROR(read_source_text(attribute),
                           "Die Datei „" + attribute.string() +
                               "“ kann nicht gelesen werden: Ihr Inhalt wird vom System erst beim "
                               "Lesen erzeugt; sie ist keine gespeicherte Datei.");
}
#endif

}  // namespace
}  // namespace kalvero
