/*
 * Starts the converter as a child process and compares what a caller sees: exit status, standard
 * output, standard error and the files left behind. A test builds its own ProgramFolder, writes a
 * timetable into the working folder, runs the program with some arguments and checks the result,
 * largely against literal German text, so rewording a message means changing the expectation here
 * too. Status 0 stands for a finished conversion or the help, 1 for a run that failed and 2 for a
 * wrong call. The sample records rest on fixed translations: subject Ma becomes M, class G5
 * becomes 05G and slot 3 becomes lesson 2, with the subject and tutorial names coming from mapping
 * files in the program folder.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/files/paths.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace kalvero {
namespace {

using test::ProgramFolder;
using test::read_file;
using test::write_file;

using test::SPH_HEADER;
const std::string& HEADER = test::WINSTUPAS_HEADER;

// Builds consecutive ids from first_id on, one CRLF-ended record per id: records(2, 5) gives ids 5
// and 6. A count of 0 gives an empty string. Each record converts to
// "id;Stunde;MUE;M;;R1;Mo;2;A;05G", which the expected outputs below rely on.
std::string records(int count, int first_id = 1) {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::to_string(first_id + i) + ";MUE;Ma;;R1;Mo;3;A;G5\r\n";
    return text;
}

TEST(CommandLineTest, ConvertsAndReportsCountOutputAndWarnings) {
    ProgramFolder program;
    // The counts follow from this input: 1232 records, one more with id 5 and the last one make
    // 1234, while the blank line between them is not counted. The three warnings are the repeated
    // id 5, the empty id and the subject Xy, which has no mapping.
    write_file(program.work_dir() / "plan.csv",
               HEADER + records(1232) + records(1, 5) + "\n" + ";A;Xy;;;;2;;Q1/Q2\r\n");
    const auto result = program.run({"plan.csv"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "OK: 1234 Datensätze konvertiert.\nAusgabe: plan_SPH.csv\nWARNUNGEN: 3\n");
    EXPECT_EQ(result.err, "");
    const std::string output = read_file(program.work_dir() / "plan_SPH.csv");
    // The trailing "2;" shows that the first record ends exactly there and that the second one
    // follows without a blank line.
    EXPECT_EQ(output.rfind(SPH_HEADER + "1;Stunde;MUE;M;;R1;Mo;2;A;05G\r\n2;", 0), 0U);
    // Starting the search text with a line break ties the empty id to the start of a line; without
    // it, a record that does have an id would match as well. Slot 2 becomes lesson 1, the unmapped
    // Xy stays as it is, and Q1/Q2 gains its tutorials from the mapping file.
    EXPECT_NE(output.find("\r\n;Stunde;A;Xy;;;;1;;Q1/Q2,Q1a,Q1b,Q1c\r\n"), std::string::npos);
}

// With -w each warning follows "WARNUNGEN: n" on a line of its own; a warning that holds a line
// break or a terminal's control sequence (a subject name from the export) is shown in quoted form.
TEST(CommandLineTest, WarningsOptionShowsEachWarningOnItsLine) {
    ProgramFolder program;
    // "Zeile" counts records here, not line breaks: the header is 1 and the quoted subject with
    // its inner break is one record, number 5. So the second "6\x07" is record 8, although it
    // stands on the ninth physical line.
    write_file(program.work_dir() / "plan.csv", HEADER + "1;MUE;Ma;;R1;Mo;3;A;G5\r\n1;MUE;Astro;;R1;Mo;3;A;G5\r\n" +
                                                    ";MUE;Ma;;R1;Mo;3;A;G5\r\n4;MUE;\"Ku\nnst\";;R1;Mo;3;A;G5\r\n" +
                                                    "5;MUE;Mu\x1b[31m;;R1;Mo;3;A;G5\r\n6\x07;A;Ma;;;;2;;G5\r\n" +
                                                    "6\x07;A;Ma;;;;2;;G5\r\n");
    const std::string lines = "OK: 7 Datensätze konvertiert.\nAusgabe: plan_SPH.csv\nWARNUNGEN: 4\n";
    // Three unmapped subjects share one warning, which is why seven records give a count of 4. In
    // the id warning just the id is escaped between its quotes; the subject warning is quoted as a
    // whole because two of its names hold control characters.
    const std::string warnings =
        "- Zeile 3: doppelte Id '1'.\n- Zeile 4: leere Id.\n- Zeile 8: doppelte Id '6\\x07'.\n"
        "- 'Nicht zugeordnete Fachbezeichnungen: Astro, Ku\\nnst, Mu\\x1b[31m'\n";
    // The last spelling is an abbreviation: a shortened long option is accepted for --warnungen.
    for (const char* option : {"-w", "--warnungen", "--warn"}) {
        const auto result = program.run({option, "plan.csv"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, lines + warnings) << option;
        EXPECT_EQ(result.err, "");
    }
    // Without the option the count still appears, but none of the warning texts.
    const auto without = program.run({"plan.csv"});
    EXPECT_EQ(without.out, lines);

    // Without warnings the "WARNUNGEN" line is missing altogether rather than showing 0, even with
    // -w. The option is also accepted after the input name.
    write_file(program.work_dir() / "sauber.csv", HEADER + records(2));
    const auto clean = program.run({"sauber.csv", "-w"});
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.out, "OK: 2 Datensätze konvertiert.\nAusgabe: sauber_SPH.csv\n");
}

// With the records on standard output, the warning lines go with the other console lines to
// standard error: not one of them may land among the records.
TEST(CommandLineTest, WarningLinesStayOutOfRecordsOnStandardOutput) {
#ifdef _WIN32
    GTEST_SKIP() << "/dev/stdout exists only on POSIX systems";
#else
    ProgramFolder program;
    write_file(program.work_dir() / "plan.csv", HEADER + "1;MUE;Ma;;R1;Mo;3;A;G5\r\n1;MUE;Astro;;R1;Mo;3;A;G5\r\n");
    const auto result = program.run({"-w", "plan.csv", "-o", "/dev/stdout"});
    EXPECT_EQ(result.status, 0) << result.err;
    // An exact comparison, so a single console line among the records would fail it. The repeated
    // id and the unmapped subject are warnings only: both records are still written.
    EXPECT_EQ(result.out, SPH_HEADER + "1;Stunde;MUE;M;;R1;Mo;2;A;05G\r\n1;Stunde;MUE;Astro;;R1;Mo;2;A;05G\r\n");
    EXPECT_EQ(result.err,
              "OK: 2 Datensätze konvertiert.\nAusgabe: /dev/stdout\nWARNUNGEN: 2\n- Zeile 3: doppelte Id '1'.\n"
              "- Nicht zugeordnete Fachbezeichnungen: Astro\n");
#endif
}

// Far more warnings than one piece of output holds: every one arrives, in order.
TEST(CommandLineTest, WarningsOptionShowsManyWarningsWhole) {
    ProgramFolder program;
    // Every record has an empty id and so yields exactly one warning, which makes the record count
    // and the warning count equal. The expected text grows to roughly 1.7 MB.
    constexpr int COUNT = 70000;
    std::string input = HEADER;
    std::string expected = "OK: " + std::to_string(COUNT) + " Datensätze konvertiert.\nAusgabe: plan_SPH.csv\n" +
                           "WARNUNGEN: " + std::to_string(COUNT) + "\n";
    for (int i = 0; i < COUNT; ++i) {
        input += ";MUE;Ma;;R1;Mo;3;A;G5\r\n";
        expected += "- Zeile " + std::to_string(i + 2) + ": leere Id.\n";
    }
    write_file(program.work_dir() / "plan.csv", input);
    const auto result = program.run({"plan.csv", "-w"});
    EXPECT_EQ(result.status, 0) << result.err;
    // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both texts, megabytes
    // long, when they differ. The sizes are enough to tell a cut-off output from a wrong one.
    EXPECT_TRUE(result.out == expected) << "size " << result.out.size() << " instead of " << expected.size();
}

TEST(CommandLineTest, OutputLineShowsThePathInNormalForm) {
    ProgramFolder program;
    std::filesystem::create_directories(program.work_dir() / "in" / "sub");
    // This folder has to exist even for the output aus/../y.csv: a POSIX system resolves ".." only
    // through a folder that is there.
    std::filesystem::create_directories(program.work_dir() / "aus");
    // The two dots and the capital extension matter: the derived name drops just the last
    // extension and adds a lower-case one, giving Plan.2024_SPH.csv.
    write_file(program.work_dir() / "in" / "sub" / "Plan.2024.CSV", HEADER + records(1));
    // The path shown and the file written are separate fields because they can differ:
    // "aus/../y.csv" is shown with its double dot, while the file lies at y.csv in the working
    // folder.
    struct Case {
        std::vector<std::string> args;
        std::string shown;
        std::filesystem::path written;
    };
    const Case cases[] = {
        {{"./in//sub/./Plan.2024.CSV"}, "in/sub/Plan.2024_SPH.csv", "in/sub/Plan.2024_SPH.csv"},
        // A trailing separator names a folder, which the output cannot be (refused, as the shell's
        // ">" refuses it); inner single dots and doubled separators go.
        {{"-o", ".//aus/./x.csv", "in/sub/Plan.2024.CSV"}, "aus/x.csv", "aus/x.csv"},
        {{"in/sub/Plan.2024.CSV", "--out=aus/../y.csv"}, "aus/../y.csv", "y.csv"},
    };
    for (const auto& c : cases) {
        const auto result = program.run(c.args);
        EXPECT_EQ(result.status, 0) << result.err;
        std::string shown = c.shown;
        // Windows writes its own separator.
        if (std::filesystem::path::preferred_separator == '\\') std::replace(shown.begin(), shown.end(), '/', '\\');
        EXPECT_EQ(result.out, "OK: 1 Datensätze konvertiert.\nAusgabe: " + shown + "\n");
        // The three cases write to three different files, so a file left by an earlier case cannot
        // make a later one pass.
        EXPECT_EQ(read_file(program.work_dir() / c.written), SPH_HEADER + "1;Stunde;MUE;M;;R1;Mo;2;A;05G\r\n");
    }
}

TEST(CommandLineTest, FailuresGoToStandardErrorWithStatusOne) {
    ProgramFolder program;
    struct Case {
        std::string input;
        std::string err;
    };
    const Case cases[] = {
        {HEADER + records(3) + "\r\n" + "4;MUE;Ma;;R1;Mo;16;A;G5\r\n",
         "FEHLER: Zeile 5: Unbekannte Stundennummer: '16'\n"},
        {"Id;Fach\r\n1;Ma\r\n",
         "FEHLER: Die ausgewählte Datei ist keine passende WinStupas-CSV.\n\n"
         "Es wurde kein Lehrkraft-Kürzelfeld des WinStupas-Exports gefunden.\n"},
        {"",
         "FEHLER: Die ausgewählte Datei ist keine passende WinStupas-CSV.\n\n"
         "Es wurde kein Lehrkraft-Kürzelfeld des WinStupas-Exports gefunden.\n\n"
         "Die Datei ist leer. Bitte den Stundenplan erneut aus WinStupas exportieren und die Datei so verwenden, "
         "wie WinStupas sie speichert.\n"},
        {HEADER + "1;MUE;Ma;;R1;Mo;3;A;Q9/Q9,E1/E2x\r\n2;A;Ma;;;;2;;G5\r\n" + "3;A;Ma;;;;x;;G5\r\n",
         "FEHLER: Zeile 4: Unbekannte Stundennummer: 'x'\n"},
    };
    for (const auto& c : cases) {
        write_file(program.work_dir() / "plan.csv", c.input);
        const auto result = program.run({"plan.csv"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        // The cases share one program folder, so this also relies on no earlier case having left
        // an output file.
        EXPECT_FALSE(std::filesystem::exists(program.work_dir() / "plan_SPH.csv"));
    }
}

// The files a teacher makes by mistake, as the console shows their refusal: the refusal's own text
// first, then what the file is and what to do.
TEST(CommandLineTest, FilesThatAreNoExportAreNamedOnTheConsole) {
    using namespace std::string_literals;
    ProgramFolder program;
    // Ends with a blank line because these cases expect a further paragraph that names the kind of
    // file; the refusal itself is the same sentence for several kinds.
    const std::string no_teacher =
        "FEHLER: Die ausgewählte Datei ist keine passende WinStupas-CSV.\n\n"
        "Es wurde kein Lehrkraft-Kürzelfeld des WinStupas-Exports gefunden.\n\n";
    const std::string export_again =
        " Bitte den Stundenplan erneut aus WinStupas exportieren und die Datei so verwenden, wie WinStupas sie "
        "speichert.\n";
    std::string unicode_text = "\xFF\xFE";  // Excel's "Unicode-Text": UTF-16 with tabs
    // Writes UTF-16 in little-endian order by putting a zero byte after each ASCII character. The
    // s suffix is needed twice: a plain "\0" would append nothing, and a plain literal as the
    // range would add its terminating zero to the text.
    for (const char c : "Id\tLehrerkuerzel\tFach\r\n1\tMUE\tMa\r\n"s) unicode_text += c + "\0"s;
    struct Case {
        std::string input;
        std::string err;
    };
    const Case cases[] = {
        {"Id,Lehrerkuerzel,Fach,Kurs,Raum,Wochentag,Stunde,Woche,Klassen\r\n1,M\xDC,Ma,,R1,Mo,2,A,G5\r\n",
         no_teacher +
             "Die Datei ist durch Kommas getrennt, nicht durch Semikolons, wie es Tabellenprogramme beim Speichern "
             "als CSV oft tun." +
             export_again},
        {unicode_text, no_teacher +
                           "Die Datei ist in UTF-16 gespeichert, wie es Excel beim Speichern als „Unicode-Text“ "
                           "tut; gelesen werden nur UTF-8 und Windows-1252." +
                           export_again},
        {"PK\x03\x04\x14\x00\x06\x00\x08\x00\x00\x00!\x00\x9D\x12"s,
         "FEHLER: Die Datei „plan.csv“ kann nicht gelesen werden. Der Inhalt ist weder gültiges UTF-8 noch "
         "Windows-1252: Das Byte 0x9D an Position 14 ist in Windows-1252 nicht belegt.\n\nDie Datei ist eine "
         "Arbeitsmappe eines Tabellenprogramms (.xlsx oder .ods) und keine CSV-Datei; die Endung .csv im Namen "
         "ändert daran nichts." +
             export_again},
        {"Id\tLehrerkuerzel\tFach\tKurs\tRaum\tWochentag\tStunde\tWoche\tKlassen\r\n",
         no_teacher +
             "Die Datei ist durch Tabulatoren getrennt, nicht durch Semikolons, wie es Excel beim Speichern als "
             "„Unicode-Text“ tut." +
             export_again},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00\x00\x00\x00\x3E\x00\x03\x00\xFE\xFF"s,
         no_teacher +
             "Die Datei ist eine Arbeitsmappe im alten Excel-Format (.xls) oder ein anderes Office-Dokument und "
             "keine CSV-Datei; die Endung .csv im Namen ändert daran nichts." +
             export_again},
        // The export as measured: UTF-8, and one Windows-1252 byte in a column the program ignores.
        {HEADER + "1;SC\xC3\x96;Ma;;R1;Mo;2;A;G5\r\n2;KR\xC3\x9C;De;;R2;Di;3;A;G6\r\n3;A;Raum\xE4nderung;;;;2;;\r\n",
         "FEHLER: Die Datei „plan.csv“ kann nicht gelesen werden. Ihr Inhalt mischt zwei Zeichenkodierungen: Das "
         "erste Sonderzeichen in UTF-8 steht in Zeile 2 der Datei, das erste Byte, das kein UTF-8 ist (wohl "
         "Windows-1252), in Zeile 4 der Datei. So gelesen würden Umlaute verfälscht.\n\nBitte den Stundenplan "
         "erneut aus WinStupas exportieren, oder die Datei in einem Texteditor öffnen, Zeile 4 der Datei prüfen "
         "und die Datei einmal als UTF-8 speichern.\n"},
    };
    for (const auto& c : cases) {
        write_file(program.work_dir() / "plan.csv", c.input);
        const auto result = program.run({"plan.csv"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_FALSE(std::filesystem::exists(program.work_dir() / "plan_SPH.csv"));
    }
}

// A console message that names a mapping file of the program folder between `head` and `tail`.
void expect_naming(const std::string& err, const std::string& head, const std::filesystem::path& file,
                   const std::string& tail) {
    // The length check keeps head and tail from overlapping. With head "ab", tail "bc" and the
    // text "abc" both ends match, yet 3 - 2 - 2 would wrap around in the subtraction below.
    // ASSERT_TRUE leaves just this helper; the calling test goes on.
    ASSERT_TRUE(err.starts_with(head) && err.ends_with(tail) && err.size() >= head.size() + tail.size()) << err;
    // What remains is the path together with its German quotation marks, as head stops before the
    // opening one and tail starts after the closing one.
    const std::string shown = err.substr(head.size(), err.size() - head.size() - tail.size());
#ifdef _WIN32
    // The folder as Wine spells it for the program: its name at least.
    EXPECT_TRUE(shown.ends_with(path_text(file.parent_path().filename() / file.filename()) + "“")) << shown;
#else
    // The program folder as the program finds it: the real folder of its executable.
    EXPECT_EQ(shown, named_path(std::filesystem::canonical(file.parent_path()) / file.filename()));
#endif
}

TEST(CommandLineTest, MappingFilesSavedWithCommasOrMixedEncodingsNameTheFile) {
    ProgramFolder program;
    write_file(program.work_dir() / "plan.csv", HEADER + records(1));
    // Without semicolons the header is a single column, so the two required columns are not found.
    // That is the first sentence of the message; the comma hint follows it.
    write_file(program.fach_mapping(), "WinStupas,Schulportal\r\nMa,M\r\n");
    const auto commas = program.run({"plan.csv"});
    EXPECT_EQ(commas.status, 1);
    expect_naming(commas.err,
                  "FEHLER: Die Fach-Mapping-Datei benötigt die Spalten 'WinStupas' und 'Schulportal'.\n\nDie Datei ",
                  program.fach_mapping(),
                  " ist durch Kommas getrennt, nicht durch Semikolons, wie es Tabellenprogramme beim Speichern als "
                  "CSV oft tun. Bitte sie als CSV-Datei mit Semikolons als Trennzeichen speichern, in UTF-8 oder "
                  "Windows-1252.\n");
    // The subject mapping still has its commas at this point, so the expectation below also fixes
    // the order: a tutorial file that cannot be decoded is reported before the columns of the
    // subject mapping.
    write_file(program.tutorien(), "Bereich;Tutorium\r\nQ1/Q2;Q1-M\xC3\xBCller\r\nQ1/Q2;Q1-M\xFCller\r\n");
    const auto mixed = program.run({"plan.csv"});
    EXPECT_EQ(mixed.status, 1);
    expect_naming(mixed.err, "FEHLER: Die Datei ", program.tutorien(),
                  " kann nicht gelesen werden. Ihr Inhalt mischt zwei Zeichenkodierungen: Das erste Sonderzeichen "
                  "in UTF-8 steht in Zeile 2 der Datei, das erste Byte, das kein UTF-8 ist (wohl Windows-1252), in "
                  "Zeile 3 der Datei. So gelesen würden Umlaute verfälscht.\n\nBitte die Datei in einem Texteditor "
                  "öffnen, Zeile 3 der Datei prüfen und sie einmal als UTF-8 speichern.\n");
    // One check for both runs, as neither of them may leave an output.
    EXPECT_FALSE(std::filesystem::exists(program.work_dir() / "plan_SPH.csv"));
}

TEST(CommandLineTest, InputWithoutFileNameNeedsAnOutput) {
    ProgramFolder program;
    // None of these has a file name from which a "_SPH.csv" name could be formed, so the message
    // has to point to -o.
    for (const char* input : {".", "/", "./"}) {
        const auto result = program.run({input});
        EXPECT_EQ(result.status, 1) << input;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind("FEHLER: ", 0), 0U) << result.err;
        EXPECT_NE(result.err.find("-o"), std::string::npos) << result.err;
    }
    // With an output given the missing name no longer matters, but "." is still a folder and
    // cannot be read. The run fails without creating x.csv.
    const auto with_output = program.run({".", "-o", "x.csv"});
    EXPECT_EQ(with_output.status, 1);
    EXPECT_EQ(with_output.err.rfind("FEHLER: ", 0), 0U);
    EXPECT_FALSE(std::filesystem::exists(program.work_dir() / "x.csv"));
}

TEST(CommandLineTest, EmptyOutputValueFailsTheRunNotTheCall) {
    ProgramFolder program;
    write_file(program.work_dir() / "plan.csv", HEADER + records(2));
    // An empty value after "=" counts as a given value, so the call is valid and the failure has
    // status 1. An -o with no value at all is a usage error with status 2, see HelpAndUsageErrors.
    for (const char* option : {"-o=", "--output="}) {
        const auto result = program.run({"plan.csv", option});
        EXPECT_EQ(result.status, 1) << option;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  "FEHLER: Die Ausgabedatei kann nicht geschrieben werden: Es wurde kein Pfad für sie "
                  "angegeben.\n");
    }
    // The input is still read first: its failure is the one reported.
    const auto missing = program.run({"fehlt.csv", "-o", ""});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("fehlt.csv"), std::string::npos) << missing.err;
}

TEST(CommandLineTest, HelpAndUsageErrors) {
    ProgramFolder program;
    // Help wins over everything else on the line: the input does not exist and the unknown option
    // after "--hel" is not reported. "--hel" is again an abbreviated long option.
    const auto help = program.run({"plan.csv", "--hel", "--bogus"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Aufruf: kalvero-konverter", 0), 0U);
    EXPECT_NE(help.out.find("--output"), std::string::npos);
    EXPECT_NE(help.out.find("\n  -w, --warnungen "), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");

    // An unknown option, a second input and an -o without its value. The first list has to name
    // its type, since the element type of the loop's list cannot be deduced from nested braces.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-x", "plan.csv"}, {"a.csv", "b.csv"}, {"plan.csv", "-o"}}) {
        const auto usage = program.run(args);
        EXPECT_EQ(usage.status, 2);
        EXPECT_EQ(usage.out, "");
        const auto newline = usage.err.find('\n');
        // ASSERT rather than EXPECT: without a line break, newline + 1 would wrap to 0 and the
        // checks below would look at the wrong text.
        ASSERT_NE(newline, std::string::npos);
        EXPECT_EQ(usage.err.substr(0, newline), "Aufruf: kalvero-konverter [-h] [-w] [-o AUSGABE] [EINGABE]");
        EXPECT_EQ(usage.err.substr(newline + 1).rfind("kalvero-konverter: Fehler: ", 0), 0U) << usage.err;
        // Exactly two lines, the usage and the error, so no help text is printed along with them.
        EXPECT_EQ(std::count(usage.err.begin(), usage.err.end(), '\n'), 2);
    }
}

// "kalvero-konverter *.csv" in a folder where a name holds an escape sequence: the usage error
// shows the name in quoted form, and no control byte reaches the terminal.
TEST(CommandLineTest, UsageErrorsShowArgumentsQuoted) {
    ProgramFolder program;
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"plan.csv", "\x1b[2J\x07.csv"},
         "Zu viele Argumente: '\\x1b[2J\\x07.csv' (nur eine Eingabedatei ist möglich)"},
        {{"-\x1b]0;x\x07"}, "Unbekannte Option: '-\\x1b]0;x\\x07'"},
        {{"--\u202ex"}, "Unbekannte Option: '--\\u202ex'"},
    };
    for (const auto& c : cases) {
        const auto usage = program.run(c.args);
        EXPECT_EQ(usage.status, 2);
        EXPECT_EQ(usage.err, "Aufruf: kalvero-konverter [-h] [-w] [-o AUSGABE] [EINGABE]\nkalvero-konverter: Fehler: " +
                                 c.error + "\n");
    }
}

TEST(CommandLineTest, MappingFilesComeFromTheExecutablesRealFolder) {
    if (const char* reason = test::symlinks_unavailable()) GTEST_SKIP() << reason;
    ProgramFolder program;
    // The class E1/E2 is chosen because its four tutorials come from the mapping file: if they
    // appear in the output, the file beside the real executable was read.
    write_file(program.work_dir() / "plan.csv", HEADER + "1;MUE;Ma;;R1;Mo;3;A;E1/E2\r\n");
    // Started through a link in another folder, the program still finds the files beside itself.
    std::filesystem::create_directories(program.root() / "bin");
    // The folder bin holds nothing but this link, so a program that looked beside the name it was
    // started by would find no mapping files. The link's own name differs from the executable's as
    // well.
    std::filesystem::create_symlink(program.executable(), program.root() / "bin" / "kk");
    const auto linked = test::run_process(program.root() / "bin" / "kk", {"plan.csv"}, program.work_dir());
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(read_file(program.work_dir() / "plan_SPH.csv"),
              SPH_HEADER + "1;Stunde;MUE;M;;R1;Mo;2;A;E1/E2,E-Tut1,E-Tut2,E-Tut3,E-Tut4\r\n");
}

// The layout of the Debian package: the program folder usr/lib/kalvero-konverter holds links into
// etc/kalvero-konverter, where the school edits the mapping files, and usr/share/kalvero-konverter
// keeps them as they came. A message names the file behind the link, and a deleted one is restored
// by doing what the message says.
TEST(CommandLineTest, MappingFileBehindALinkIsNamedWhereItLies) {
    if (const char* reason = test::symlinks_unavailable()) GTEST_SKIP() << reason;
    ProgramFolder program;
    // Resolved first, because the messages show real paths; if the temporary folder were itself
    // reached through a link, the expected texts would not match.
    const std::filesystem::path root = std::filesystem::canonical(program.root());
    const std::filesystem::path lib = root / "usr" / "lib" / "kalvero-konverter";
    const std::filesystem::path etc = root / "etc" / "kalvero-konverter";
    const std::filesystem::path share = root / "usr" / "share" / "kalvero-konverter";
    for (const auto& folder : {lib, etc, share}) std::filesystem::create_directories(folder);
    // A copy and not a link: the program looks beside its real executable, so a link would lead it
    // back to the original program folder and past this layout.
    std::filesystem::copy_file(program.executable(), lib / program.executable().filename());
    for (const char* name : {"Fach_Mapping.csv", "GOS_Tutorien_Mapping.csv"}) {
        std::filesystem::copy_file(program.program_dir() / name, etc / name);
        std::filesystem::copy_file(program.program_dir() / name, share / name);
        // Relative as well as absolute links lead to the file to edit.
        const std::filesystem::path target =
            name[0] == 'F' ? etc / name : std::filesystem::path("../../../etc/kalvero-konverter") / name;
        // A relative target is resolved from the folder of the link, not from the working folder:
        // three steps up from usr/lib/kalvero-konverter lead to the root, and from there into etc.
        std::filesystem::create_symlink(target, lib / name);
    }
    write_file(program.work_dir() / "plan.csv", HEADER + records(1));
    const auto run = [&] {
        return test::run_process(lib / program.executable().filename(), {"plan.csv"}, program.work_dir());
    };
    const auto named = [](const std::filesystem::path& path) { return "„" + path.string() + "“"; };

    for (const char* name : {"Fach_Mapping.csv", "GOS_Tutorien_Mapping.csv"}) {
        SCOPED_TRACE(name);
        // Removes the file and leaves the link in the program folder pointing at nothing. The copy
        // under usr/share stays, so the message can offer it.
        std::filesystem::remove(etc / name);
        const auto missing = run();
        EXPECT_EQ(missing.status, 1);
        const std::string fixed = name[0] == 'F'
                                      ? "Die Fach-Mapping-Datei fehlt: Fach_Mapping.csv\n\nBitte 'Fach_Mapping.csv' im "
                                        "Programmordner ablegen."
                                      : "Die Tutorien-Mapping-Datei fehlt: GOS_Tutorien_Mapping.csv\n\nBitte "
                                        "'GOS_Tutorien_Mapping.csv' im Programmordner ablegen.";
        // The message has three parts: the fixed text for the file, the place the link leads to,
        // and the copy that restores it. It has to name the target in etc as the place to copy to,
        // not the link.
        EXPECT_EQ(missing.err, "FEHLER: " + fixed + "\n\nDer Programmordner " + named(lib) +
                                   " verweist für diese Datei auf " + named(etc / name) +
                                   "; dort fehlt sie.\n\nDie mitgelieferte Fassung liegt unverändert in " +
                                   named(share / name) + ". Eine Kopie davon als " + named(etc / name) +
                                   " stellt die Datei wieder her; dazu können Administratorrechte nötig sein.\n");
        // Follows the message literally. The link stores just a path, so it works again as soon as
        // a file lies there and need not be made anew.
        std::filesystem::copy_file(share / name, etc / name);
        const auto restored = run();
        EXPECT_EQ(restored.status, 0) << restored.err;
    }

    // A file that cannot be read or decoded is named where it lies, not by the link.
    std::filesystem::remove(etc / "Fach_Mapping.csv");
    // A folder under the file's name separates "exists but cannot be read" from "missing": the
    // message names the path in etc and offers no copy.
    std::filesystem::create_directory(etc / "Fach_Mapping.csv");
    EXPECT_EQ(run().err, "FEHLER: Die Datei " + named(etc / "Fach_Mapping.csv") +
                             " kann nicht gelesen werden: Das ist ein Ordner, keine Datei.\n");
    // std::filesystem::remove also deletes an empty folder. It has to go, and the real file has to
    // come back, so that the tutorial file is the only one at fault in the next run.
    std::filesystem::remove(etc / "Fach_Mapping.csv");
    std::filesystem::copy_file(share / "Fach_Mapping.csv", etc / "Fach_Mapping.csv");
    // 0x81 alone is not valid UTF-8 and has no character in Windows-1252, so neither of the two
    // encodings can read the file.
    write_file(etc / "GOS_Tutorien_Mapping.csv", "Bereich;Tutorium\r\nQ1/Q2;T\x81\r\n");
    const auto undecodable = run();
    // Compares just the beginning, up to the path and "kann nicht"; the reason that follows is
    // left open.
    EXPECT_EQ(undecodable.err.rfind("FEHLER: Die Datei " + named(etc / "GOS_Tutorien_Mapping.csv") + " kann nicht", 0),
              0U)
        << undecodable.err;
}

// An installation that keeps the mapping files as they came in the folder "Originale" of the program
// folder (the Windows zip and installer): a deleted mapping file is restored from there.
TEST(CommandLineTest, DeletedMappingFileNamesItsUnchangedCopy) {
    ProgramFolder program;
    const std::filesystem::path folder = std::filesystem::canonical(program.program_dir());
    std::filesystem::create_directories(folder / "Originale");
    // The copy has to be made before the next line deletes its source.
    std::filesystem::copy_file(folder / "Fach_Mapping.csv", folder / "Originale" / "Fach_Mapping.csv");
    std::filesystem::remove(folder / "Fach_Mapping.csv");
    write_file(program.work_dir() / "plan.csv", HEADER + records(1));
    const auto missing = program.run({"plan.csv"});
    EXPECT_EQ(missing.status, 1);
    // Here the mapping file was a plain file and not a link, so the paragraph about where the
    // program folder points is absent and the hint to the copy follows directly.
    EXPECT_EQ(missing.err,
              "FEHLER: Die Fach-Mapping-Datei fehlt: Fach_Mapping.csv\n\nBitte 'Fach_Mapping.csv' im Programmordner "
              "ablegen.\n\nDie mitgelieferte Fassung liegt unverändert in „" +
                  (folder / "Originale" / "Fach_Mapping.csv").string() + "“. Eine Kopie davon als „" +
                  (folder / "Fach_Mapping.csv").string() +
                  "“ stellt die Datei wieder her; dazu können Administratorrechte nötig sein.\n");
    std::filesystem::copy_file(folder / "Originale" / "Fach_Mapping.csv", folder / "Fach_Mapping.csv");
    const auto restored = program.run({"plan.csv"});
    EXPECT_EQ(restored.status, 0) << restored.err;
}

TEST(CommandLineTest, AFolderNamedLikeAnApplicationBundleMeansNothingOutsideMacos) {
    ProgramFolder program;
    write_file(program.work_dir() / "plan.csv", HEADER + "1;MUE;Ma;;R1;Mo;3;A;E1/E2\r\n");
    // Only on macOS is the program folder the one beside a folder named *.app above the program.
    std::filesystem::create_directories(program.root() / "Kalvero.app");
    const std::filesystem::path inside = program.root() / "Kalvero.app" / "MacOS";
    // The executable and its mapping files move together, so they still lie side by side. From
    // here on the path from program.executable() is out of date; the run below takes just its file
    // name.
    std::filesystem::rename(program.program_dir(), inside);
    const auto result = test::run_process(inside / program.executable().filename(), {"plan.csv"}, program.work_dir());
    // Success and the expanded E1/E2 show that the mapping files were taken from the folder MacOS
    // itself, not from the one that holds Kalvero.app.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(program.work_dir() / "plan_SPH.csv"),
              SPH_HEADER + "1;Stunde;MUE;M;;R1;Mo;2;A;E1/E2,E-Tut1,E-Tut2,E-Tut3,E-Tut4\r\n");
}

TEST(CommandLineTest, MappingFilesAreNotLookedForInTheWorkingFolder) {
    ProgramFolder bare(false);
    // A header without records is enough, as the run is expected to end at the missing mapping
    // file.
    write_file(bare.work_dir() / "plan.csv", HEADER);
    write_file(bare.work_dir() / "GOS_Tutorien_Mapping.csv", "Bereich;Tutorium\n");  // not the program folder
    const auto missing = bare.run({"plan.csv"});
    EXPECT_EQ(missing.status, 1);
    // The file in the working folder changes nothing. No unchanged copy exists in this folder
    // either, so the message ends without a hint on restoring one.
    EXPECT_EQ(missing.err,
              "FEHLER: Die Tutorien-Mapping-Datei fehlt: GOS_Tutorien_Mapping.csv\n\n"
              "Bitte 'GOS_Tutorien_Mapping.csv' im Programmordner ablegen.\n");
}

TEST(CommandLineTest, ExistingOutputIsReplacedAndOutputMayBeTheInput) {
    ProgramFolder program;
    // Two slots with different results: slot 1 is a break and becomes "Pausenaufsicht" with 0/1,
    // slot 3 is a lesson and becomes "Stunde" with 2.
    write_file(program.work_dir() / "plan.csv", HEADER + "1;MUE;Ma;;R1;Mo;1;A;G5\r\n2;MUE;Ma;;R1;Mo;3;A;G5\r\n");
    write_file(program.work_dir() / "plan_SPH.csv", "old");
    EXPECT_EQ(program.run({"plan.csv"}).status, 0);
    const std::string converted = read_file(program.work_dir() / "plan_SPH.csv");
    EXPECT_EQ(converted, SPH_HEADER + "1;Pausenaufsicht;MUE;M;;R1;Mo;0/1;A;05G\r\n2;Stunde;MUE;M;;R1;Mo;2;A;05G\r\n");

    // Input and output are the same file, so its records must be read before the file is replaced.
    // The result has to equal the one written to a separate file.
    EXPECT_EQ(program.run({"-o", "plan.csv", "plan.csv"}).status, 0);
    EXPECT_EQ(read_file(program.work_dir() / "plan.csv"), converted);
    // Converted again, the SPH file is refused by its header and stays as it is.
    const auto again = program.run({"plan.csv", "-o", "plan.csv"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err,
              "FEHLER: Diese Datei ist bereits eine Schulportal-CSV.\n\n"
              "Bitte die ursprüngliche WinStupas-CSV auswählen.\n");
    EXPECT_EQ(read_file(program.work_dir() / "plan.csv"), converted);
}

TEST(CommandLineTest, AnSphFileWhoseLessonsAreAlsoSlotsIsRefused) {
    // Every lesson number here is a WinStupas slot as well: read as WinStupas, each would become
    // something else ("2" a lesson "1") and the run would report success.
    ProgramFolder program;
    const std::string sph = SPH_HEADER + "1;Stunde;MUE;M;;R1;Mo;2;A;05G\r\n2;Stunde;MUE;M;;R1;Mo;3;A;05G\r\n";
    write_file(program.work_dir() / "plan_SPH.csv", sph);
    const auto run = program.run({"plan_SPH.csv", "-o", "wieder.csv"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "FEHLER: Diese Datei ist bereits eine Schulportal-CSV.\n\n"
              "Bitte die ursprüngliche WinStupas-CSV auswählen.\n");
    // Neither a new file nor a change to the input may come from the refused run.
    EXPECT_FALSE(std::filesystem::exists(program.work_dir() / "wieder.csv"));
    EXPECT_EQ(read_file(program.work_dir() / "plan_SPH.csv"), sph);
}

TEST(CommandLineTest, WithoutInputAndWithoutDisplayTheWindowIsRefusedCleanly) {
#ifdef _WIN32
    // There is no #else in this test: GTEST_SKIP returns from it, and on Windows the lines below
    // are compiled but not reached.
    GTEST_SKIP() << "Windows always has a display: there the window opens (WindowsCommandLineTest)";
#endif
    ProgramFolder program;
    // Without an input name the program turns to its window, even though -o is given. With no
    // display that is a failed run with status 1, not a usage error, and just the start of the
    // message is checked.
    const auto result = program.run({"-o", "x.csv"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("FEHLER: ", 0), 0U) << result.err;
}

}  // namespace
}  // namespace kalvero
