/*
 * Runs whole conversions and compares the SPH bytes, the record count and the warnings, or the
 * exact failure text. The fixture gives each test its own folder with two small mapping files;
 * convert writes the input there and runs convert_file, and failure does the same but returns the
 * error's text. Mapping files are read anew by each run, so a test may rewrite or delete them
 * before it converts. Two tests leave the input file out and pass text to convert_text with an
 * output that records its calls. The "Zeile" numbers in the expected texts count the header as 1
 * and then the records, not the physical lines.
 */
#include "engine/core/conversion_run.h"

#include <gtest/gtest.h>

#include "engine/core/error.h"
#include "engine/files/conversion_run.h"
#include "engine/files/mapping_files.h"
#include "tests/support/files.h"

namespace kalvero {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

using testing::SPH_HEADER;
// Ends with a line break: the tests append records to it directly.
const std::string& HEADER = testing::WINSTUPAS_HEADER;

// Copies the notes into plain strings, so that one comparison covers their texts, number and
// order.
std::vector<std::string> texts_of(const Warnings& warnings) { return {warnings.begin(), warnings.end()}; }

// GoogleTest builds a new object for every test, so files that one test changes are not seen by
// the next.
class ConversionRunTest : public ::testing::Test {
protected:
    // The gaps matter as much as the entries. Q1/Q2 has no tutorials, so that a record with it
    // fails, and subjects other than Ma and De, such as Ph or Xy, are unmapped and give a warning.
    ConversionRunTest() {
        write_file(tutorien(), "Bereich;Tutorium\nE1/E2;E-Tut1\nE1/E2;E-Tut2\nQ3/Q4;Q3a\n");
        write_file(faecher(), "WinStupas;Schulportal\nMa;M\nDe;D\n");
    }

    std::filesystem::path tutorien() const { return dir / "GOS_Tutorien_Mapping.csv"; }
    std::filesystem::path faecher() const { return dir / "Fach_Mapping.csv"; }
    std::filesystem::path input() const { return dir / "plan.csv"; }
    std::filesystem::path output() const { return dir / "plan_SPH.csv"; }

    // Writes the bytes as they are and lets a KonverterError through. A second call in a test
    // replaces the input and, if it succeeds, the output of the first.
    ConversionResult convert(const std::string& bytes) {
        write_file(input(), bytes);
        return convert_file(input(), output(), tutorien(), faecher());
    }

    // Gives the text of the KonverterError, or "<converted>" when there was none, so that an
    // unexpected success shows up in a comparison as well. Exceptions of other types are not
    // caught and fail the test.
    std::string failure(const std::string& bytes) {
        try {
            convert(bytes);
        } catch (const KonverterError& error) {
            return error.what();
        }
        return "<converted>";
    }

    // A member, so it exists before the constructor's body writes the mapping files into it.
    TempDir dir;
};

// A record with the given Id, subject, slot and classes.
std::string record(const std::string& id, const std::string& fach = "Ma", const std::string& stunde = "2",
                   const std::string& klassen = "G5") {
    // The values go in unquoted and unchecked: a caller that needs quotes passes them, as in
    // record("\"a;b\""). With the defaults the written line has the subject M, lesson 1 and class
    // 05G.
    return id + ";MUE;" + fach + ";;R1;Mo;" + stunde + ";A;" + klassen + "\r\n";
}

// Values lose the spaces around them, also the no-break space after "Mo". Slot 11 lies between
// lessons, so it becomes "Pausenaufsicht" with 6/7. In the classes, G5 is turned into 05G, E1/E2
// is followed by its two tutorials, the empty entry stays and Q1 is kept as it is. The input ends
// its lines with a line feed alone, the output with both characters.
TEST_F(ConversionRunTest, WritesEveryColumn) {
    const ConversionResult result =
        convert(HEADER + "1 ; MUE ;De;\"Ku;rs\";R 1 ;Mo\u00a0;11;\"A\"\"B\";G5, E1/E2,,Q1\n" + "2;ABC; Ma ;;;;2;;\n");
    EXPECT_EQ(result.count, 2U);
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_EQ(read_file(output()),
              SPH_HEADER + "1;Pausenaufsicht;MUE;D;\"Ku;rs\";R 1;Mo;6/7;\"A\"\"B\";05G,E1/E2,E-Tut1,E-Tut2,,Q1\r\n" +
                  "2;Stunde;ABC;M;;;;1;;\r\n");
}

TEST_F(ConversionRunTest, HeaderOnlyGivesHeaderOnly) {
    // Blank lines after the header are no records, and the last input shows that the header needs
    // no line break.
    for (const std::string& input :
         {HEADER, HEADER + "\r\n\r\n", std::string("Id;Lehrerkuerzel;Fach;Kurs;Raum;Wochentag;Stunde;Woche;Klassen")}) {
        const ConversionResult result = convert(input);
        EXPECT_EQ(result.count, 0U);
        EXPECT_TRUE(result.warnings.empty());
        EXPECT_EQ(read_file(output()), SPH_HEADER);
    }
}

TEST_F(ConversionRunTest, ColumnsAreFoundByNameAndUmlautTeacherColumn) {
    // The columns stand in another order, with one that is not known and a byte order mark in the
    // middle of the header. The output has its fixed order all the same. H10a becomes 10Ha, slot
    // 15 lesson 10, and the unmapped Ph is written unchanged and reported.
    const ConversionResult result = convert(
        "Extra;Klassen;Woche;Stunde;Wochentag;Raum;Kurs;Fach;\ufeffLehrerkürzel;Id\n"
        "x;H10a;B;15;Fr;R9;K1;Ph;HB;7\n");
    EXPECT_EQ(result.count, 1U);
    EXPECT_EQ(texts_of(result.warnings), std::vector<std::string>{"Nicht zugeordnete Fachbezeichnungen: Ph"});
    EXPECT_EQ(read_file(output()), SPH_HEADER + "7;Stunde;HB;Ph;K1;R9;Fr;10;B;10Ha\r\n");
}

TEST_F(ConversionRunTest, RepeatedHeaderNameTakesTheLastColumn) {
    // The last name has a space before it and still counts as "Id". The first record therefore has
    // the Id 9, not 1. The second record ends one value early: its Id is empty, and the 2 in the
    // first column does not step in.
    const std::string header = "Id;Lehrerkuerzel;Fach;Kurs;Raum;Wochentag;Stunde;Woche;Klassen; Id\n";
    const ConversionResult result = convert(header + "1;A;Ma;;;;2;;;9\n" + "2;A;Ma;;;;2;;\n");
    EXPECT_EQ(texts_of(result.warnings), std::vector<std::string>{"Zeile 3: leere Id."});
    EXPECT_EQ(read_file(output()), SPH_HEADER + "9;Stunde;A;M;;;;1;;\r\n;Stunde;A;M;;;;1;;\r\n");
}

TEST_F(ConversionRunTest, IdNotesInRecordOrderWithBlankLinesUnnumbered) {
    std::string input = HEADER + record("1") + record("17") + "\r\n\n" + record("3") + record("") + record(" ") +
                        record("4") + "\n" + record("5") + record("17") + record("\u00a0") + record("1");
    const ConversionResult result = convert(input);
    EXPECT_EQ(result.count, 10U);
    const std::vector<std::string> expected = {
        "Zeile 5: leere Id.",  "Zeile 6: leere Id.",         "Zeile 9: doppelte Id '17'.",
        "Zeile 10: leere Id.", "Zeile 11: doppelte Id '1'.",
    };
    EXPECT_EQ(texts_of(result.warnings), expected);
}

TEST_F(ConversionRunTest, DuplicateIdsAreComparedExactlyAndQuoted) {
    // "A" and "a" are different Ids, while "x " equals the quoted "x" once its space is gone. The
    // note puts the Id in single quotes, or in double quotes when it has an apostrophe itself.
    const ConversionResult result = convert(HEADER + record("\"a;b\"") + record("\"a;b\"") + record("A") + record("a") +
                                            record("it's") + record("it's") + record("\"x\"") + record("x "));
    const std::vector<std::string> expected = {"Zeile 3: doppelte Id 'a;b'.", "Zeile 7: doppelte Id \"it's\".",
                                               "Zeile 9: doppelte Id 'x'."};
    EXPECT_EQ(texts_of(result.warnings), expected);
}

TEST_F(ConversionRunTest, UnmappedSubjectsComeLastInCodePointOrder) {
    struct Case {
        std::vector<std::string> subjects;
        std::string warning;
    };
    // Code point order puts capitals before small letters, Ö after Z and İ after i. Each subject
    // is listed once, however often it occurs and whatever spaces surround it.
    const Case cases[] = {
        {{"bio", "Ch", "Ast", "bio", " Ch "}, "Nicht zugeordnete Fachbezeichnungen: Ast, bio, Ch"},
        {{"Zeichnen", "Ökonomie"}, "Nicht zugeordnete Fachbezeichnungen: Zeichnen, Ökonomie"},
        {{"bio", "Bio", "BIO", "Ast"}, "Nicht zugeordnete Fachbezeichnungen: Ast, BIO, Bio, bio"},
        {{"a;b", "İx", "ix"}, "Nicht zugeordnete Fachbezeichnungen: a;b, ix, İx"},
    };
    for (const auto& c : cases) {
        // This record has neither Id nor subject. Its note must come before the subjects, and its
        // empty subject must not be listed among them.
        std::string input = HEADER + record("", "");
        // The Ids start at 10 and differ, so no duplicate adds a note. The quotes keep "a;b" one
        // value.
        for (std::size_t i = 0; i < c.subjects.size(); ++i)
            input += record(std::to_string(i + 10), "\"" + c.subjects[i] + "\"");
        const ConversionResult result = convert(input);
        const std::vector<std::string> warnings = texts_of(result.warnings);
        // An assertion, since front and back must not be called on an empty list; with exactly two
        // notes they are also two different ones.
        ASSERT_EQ(warnings.size(), 2U);
        EXPECT_EQ(warnings.front(), "Zeile 2: leere Id.");
        EXPECT_EQ(warnings.back(), c.warning);
    }
}

TEST_F(ConversionRunTest, FailuresNameTheRecordWhereTheRulesSaySo) {
    struct Case {
        std::string input, failure;
    };
    // In the first case the blank line is not counted, so slot 16 stands in record 5. A line of
    // separators, of spaces or of an empty pair of quotes is no blank line: it is a record whose
    // slot is empty. A class group without tutorials fails without a record number. A blank line
    // before the header is taken for the header itself.
    const Case cases[] = {
        {HEADER + record("1") + "\n" + record("2") + record("3") + record("4", "Ma", "16") + record("5"),
         "Zeile 5: Unbekannte Stundennummer: '16'"},
        {HEADER + record("1") + record("2") + ";;;;;;;;\r\n" + record("5"), "Zeile 4: Unbekannte Stundennummer: ''"},
        {HEADER + record("1") + record("2") + "    \n", "Zeile 4: Unbekannte Stundennummer: ''"},
        {HEADER + record("1") + record("2") + "\"\"\n", "Zeile 4: Unbekannte Stundennummer: ''"},
        {HEADER + record("1", "Ma", "2", "G5,Q1/Q2"), "Für Q1/Q2 sind keine Oberstufen-Tutorien hinterlegt."},
        // The program's own output is refused by its header, also where its lessons would pass.
        {SPH_HEADER + "1;Stunde;MUE;M;;R1;Mo;2;A;05G\r\n",
         "Diese Datei ist bereits eine Schulportal-CSV.\n\nBitte die ursprüngliche WinStupas-CSV auswählen."},
        {"\ufeffId ;Art;Lehrerkuerzel;Fach;Kurs;Raum;Wochentag;Stunde;Woche;Klassen\n1;Stunde;MUE;M;;R1;Mo;2;A;05G\n",
         "Diese Datei ist bereits eine Schulportal-CSV.\n\nBitte die ursprüngliche WinStupas-CSV auswählen."},
        // An SPH file edited since it was written: a ";" more at each line's end, another column,
        // the columns in another order. The kind column alone, without the rest, is no mark.
        {"Id;Art;Lehrerkuerzel;Fach;Kurs;Raum;Wochentag;Stunde;Woche;Klassen;\r\n1;Stunde;MUE;M;;R1;Mo;0/1;A;05G;\r\n",
         "Diese Datei ist bereits eine Schulportal-CSV.\n\nBitte die ursprüngliche WinStupas-CSV auswählen."},
        {"Id;Art;Lehrerkuerzel;Fach;Kurs;Raum;Wochentag;Stunde;Woche;Klassen;X\r\n1;Stunde;MUE;M;;R1;Mo;0/1;A;05G\r\n",
         "Diese Datei ist bereits eine Schulportal-CSV.\n\nBitte die ursprüngliche WinStupas-CSV auswählen."},
        {"Klassen;Woche;Stunde;Wochentag;Raum;Kurs;Fach;Lehrerkuerzel;Art;Id\r\n05G;A;0/1;Mo;R1;;M;MUE;Stunde;1\r\n",
         "Diese Datei ist bereits eine Schulportal-CSV.\n\nBitte die ursprüngliche WinStupas-CSV auswählen."},
        {"Id;Art;Lehrerkuerzel;Fach;Kurs;Raum;Wochentag;Stunde;Woche\r\n1;Stunde;MUE;M;;R1;Mo;2;A\r\n",
         "Die ausgewählte Datei ist keine passende WinStupas-CSV.\n\nFehlende Spalten: Klassen"},
        {"",
         "Die ausgewählte Datei ist keine passende WinStupas-CSV.\n\n"
         "Es wurde kein Lehrkraft-Kürzelfeld des WinStupas-Exports gefunden."},
        {"\n" + HEADER,
         "Die ausgewählte Datei ist keine passende WinStupas-CSV.\n\n"
         "Es wurde kein Lehrkraft-Kürzelfeld des WinStupas-Exports gefunden."},
        {"Lehrkraftkürzel;Id\n",
         "Diese Datei ist bereits eine Schulportal-CSV.\n\n"
         "Bitte die ursprüngliche WinStupas-CSV auswählen."},
        // A quote that never closes swallows the records after it; the slot of that record is empty.
        {HEADER + record("1") + "2;MUE;\"Ma;;R1;Mo;2;A;G5\r\n" + record("3"), "Zeile 3: Unbekannte Stundennummer: ''"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.input), c.failure) << c.input;
}

// Records what a run hands to its output.
struct TextOutput : SphOutput {
    void open() override { events.push_back("open"); }
    // Joins all pieces that follow open into one entry, so that a test does not depend on how the
    // run cuts its output. It looks at the last entry, so open must have been called before.
    void write(std::string_view bytes) override {
        if (events.back() != "open")
            events.back() += bytes;
        else
            events.emplace_back(bytes);
    }
    // After a run with output: "open", then the whole text. A second open would show as a further
    // entry.
    std::vector<std::string> events;
};

TEST_F(ConversionRunTest, ConvertsTextInMemoryAsTheFileRunDoes) {
    // The second record repeats the Id and has an unmapped subject and a group with a tutorial, so
    // that the comparison covers both kinds of warning and the mapping files.
    const std::string input = HEADER + record("1") + record("1", "Ph", "4", "Q3/Q4");
    const ConversionResult from_file = convert(input);
    TextOutput text;
    const ConversionResult result =
        convert_text(input, load_tutorien_config(tutorien()), load_fach_mapping(faecher()), text);
    EXPECT_EQ(text.events, (std::vector<std::string>{"open", read_file(output())}));
    EXPECT_EQ(result.count, from_file.count);
    EXPECT_EQ(texts_of(result.warnings), texts_of(from_file.warnings));
    // Compared with fixed texts as well, since two runs that are wrong in the same way would still
    // agree with each other.
    EXPECT_EQ(texts_of(result.warnings),
              (std::vector<std::string>{"Zeile 3: doppelte Id '1'.", "Nicht zugeordnete Fachbezeichnungen: Ph"}));
}

TEST_F(ConversionRunTest, NoOutputIsOpenedForARefusedHeader) {
    TextOutput text;
    // An empty tutorial table will do, as the header is refused before any record is looked at.
    EXPECT_THROW(convert_text("Id;Fach\n", TutorienTable{}, load_fach_mapping(faecher()), text), KonverterError);
    // Not even open was called: the header is checked before the output is touched.
    EXPECT_TRUE(text.events.empty());
}

TEST_F(ConversionRunTest, ALessonNumberFailureKeepsTheRulesFailureAsItsCause) {
    try {
        // The inner error knows just the slot; the run adds the record number to the text and
        // keeps the first error as the cause.
        convert(HEADER + record("1") + record("2", "Ma", "16"));
        FAIL() << "converted";
    } catch (const KonverterError& error) {
        EXPECT_STREQ(error.what(), "Zeile 3: Unbekannte Stundennummer: '16'");
        // Must stop the test when there is no cause: rethrowing a null exception pointer is
        // undefined.
        ASSERT_TRUE(error.cause());
        try {
            std::rethrow_exception(error.cause());
        } catch (const KonverterError& cause) {
            EXPECT_STREQ(cause.what(), "Unbekannte Stundennummer: '16'");
            // The chain is one step deep.
            EXPECT_FALSE(cause.cause());
        }
    }
}

TEST_F(ConversionRunTest, LinesLongerThanTheBufferAreWrittenWhole) {
    // Values of a few megabytes, written in pieces: quoted, plain, and one with a quote at a piece's edge.
    std::string kurs(3'000'000, 'k');
    // Index 65,535 is the last byte of the first 64 KiB, so the doubled quote lies across that
    // edge.
    kurs[65'535] = '"';
    // The separator alone would already force this value into quotes.
    kurs[1'000'000] = ';';
    const std::string raum(2'500'000, 'r');
    // Longer than 64 KiB and not in the mapping, so the subject goes whole into both the output
    // and the warning.
    std::string fach = "Ph" + std::string(70'000, 'y');
    // The input needs the quote doubled as well. The replacement is made on a copy, because kurs
    // must keep its single quote for the expected text built below. The short record at the end
    // shows that writing goes on properly after a long line.
    const ConversionResult result =
        convert(HEADER + "1;MUE;" + fach + ";\"" + std::string(kurs).replace(65'535, 1, "\"\"") + "\";" + raum +
                ";Mo;2;A;G5\r\n" + record("2"));
    std::string quoted = kurs;
    quoted.replace(65'535, 1, "\"\"");
    EXPECT_EQ(result.count, 2U);
    EXPECT_EQ(read_file(output()), SPH_HEADER + "1;Stunde;MUE;" + fach + ";\"" + quoted + "\";" + raum +
                                       ";Mo;1;A;05G\r\n2;Stunde;MUE;M;;R1;Mo;1;A;05G\r\n");
    EXPECT_EQ(texts_of(result.warnings), std::vector<std::string>{"Nicht zugeordnete Fachbezeichnungen: " + fach});
}

TEST_F(ConversionRunTest, ALineThatDoublesInSizeIsWrittenWholeWhereverItFallsInTheBuffer) {
    // A value of a million double quotes grows to two million bytes when written; thousands of short
    // lines before it fill the buffer, so it fits only where its written size, not its read size,
    // sends it the long way.
    std::string input = HEADER;
    // Input and expected text grow side by side, one line each per record.
    std::string expected = SPH_HEADER;
    for (int id = 1; id <= 6000; ++id) {
        input += record(std::to_string(id));
        expected += std::to_string(id) + ";Stunde;MUE;M;;R1;Mo;1;A;05G\r\n";
    }
    // Two million characters here, as each quote is doubled in the file; the value read from them
    // has one million. The same text therefore stands in the input and in the output.
    const std::string quotes(2'000'000, '"');
    input += "0;MUE;Ma;\"" + quotes + "\";R1;Mo;2;A;G5\r\n";
    expected += "0;Stunde;MUE;M;\"" + quotes + "\";R1;Mo;1;A;05G\r\n";
    const ConversionResult result = convert(input);
    EXPECT_EQ(result.count, 6001U);
    // A plain truth check, so that a difference does not print both texts of several megabytes.
    EXPECT_TRUE(read_file(output()) == expected) << "the output differs";
}

TEST_F(ConversionRunTest, QuotesExactlyTheValuesThatNeedIt) {
    // Each row breaks one of the run's choices between writing a value as it stands and checking it:
    // values of a record without a double quote, subjects from the mapping, classes from the tutorials.
    struct Case {
        std::string tutorien, faecher, input, line;
    };
    // The mapping files for rows that test something else: nothing in them needs quotes.
    const std::string groups = "Bereich;Tutorium\nQ1/Q2;Q1a\n";
    const std::string subjects = "WinStupas;Schulportal\nMa;M\n";
    // A mapped text that needs quotes matters just where it is used: the tutorial with a double
    // quote leaves a line with class G5 alone, but with Q1/Q2 the whole joined list is quoted. A
    // lone carriage return forces quotes like a separator or a line feed does. Quotes that the
    // input did not need are dropped, as the last row shows, and a quote inside an unquoted value
    // is an ordinary character that gets doubled.
    const Case cases[] = {
        {groups, subjects, "1;MUE;Ma;K;R1;Mo;2;A;G5\n", "1;Stunde;MUE;M;K;R1;Mo;1;A;05G"},
        {"Bereich;Tutorium\nQ1/Q2;\"Q1;a\"\n", subjects, "1;MUE;Ma;K;R1;Mo;2;A;Q1/Q2\n",
         "1;Stunde;MUE;M;K;R1;Mo;1;A;\"Q1/Q2,Q1;a\""},
        {"Bereich;Tutorium\nQ1/Q2;\"Q1\"\"a\"\n", subjects, "1;MUE;Ma;K;R1;Mo;2;A;G5\n",
         "1;Stunde;MUE;M;K;R1;Mo;1;A;05G"},
        {"Bereich;Tutorium\nQ1/Q2;\"Q1\"\"a\"\n", subjects, "1;MUE;Ma;K;R1;Mo;2;A;Q1/Q2,G5\n",
         "1;Stunde;MUE;M;K;R1;Mo;1;A;\"Q1/Q2,Q1\"\"a,05G\""},
        {groups, "WinStupas;Schulportal\nMa;\"M;1\"\n", "1;MUE;Ma;K;R1;Mo;2;A;G5\n",
         "1;Stunde;MUE;\"M;1\";K;R1;Mo;1;A;05G"},
        {groups, "WinStupas;Schulportal\nMa;\"M;1\"\nDe;D\n", "1;MUE;De;K;R1;Mo;2;A;G5\n",
         "1;Stunde;MUE;D;K;R1;Mo;1;A;05G"},
        {groups, "WinStupas;Schulportal\nMa;\"M\nX\"\n", "1;MUE;Ma;K;R1;Mo;2;A;G5\n",
         "1;Stunde;MUE;\"M\nX\";K;R1;Mo;1;A;05G"},
        // A record with a double quote anywhere: every value is checked on its own.
        {groups, subjects, "\"1;2\";MUE;Ma;K;R1;Mo;2;A;G5\n", "\"1;2\";Stunde;MUE;M;K;R1;Mo;1;A;05G"},
        {groups, subjects, "1;MUE;Ma;K\"x;R1;Mo;2;A;G5\n", "1;Stunde;MUE;M;\"K\"\"x\";R1;Mo;1;A;05G"},
        {groups, subjects, "1;\"M\nE\";Ma;K;R1;Mo;2;A;G5\n", "1;Stunde;\"M\nE\";M;K;R1;Mo;1;A;05G"},
        {groups, subjects, "1;MUE;\"Bio;1\";K;R1;Mo;2;A;G5\n", "1;Stunde;MUE;\"Bio;1\";K;R1;Mo;1;A;05G"},
        {groups, subjects, "1;MUE;Ma;K;R1;Mo;2;A;\"G5;H6\"\n", "1;Stunde;MUE;M;K;R1;Mo;1;A;\"G5;H6\""},
        {groups, subjects, "1;MUE;Ma;K;\"R\r1\";Mo;2;A;G5\n", "1;Stunde;MUE;M;K;\"R\r1\";Mo;1;A;05G"},
        {groups, subjects, "1;MUE;Ma;K;R1;\"M;o\";2;A;G5\n", "1;Stunde;MUE;M;K;R1;\"M;o\";1;A;05G"},
        {groups, subjects, "1;MUE;Ma;K;R1;Mo;2;\"A;B\";G5\n", "1;Stunde;MUE;M;K;R1;Mo;1;\"A;B\";05G"},
        {groups, subjects, "1;MUE;Ma;K;R1;Mo;\"2\";\"A\";G5\n", "1;Stunde;MUE;M;K;R1;Mo;1;A;05G"},
    };
    for (const auto& c : cases) {
        // Both files are written for every row, so that none inherits the mapping of the row
        // before.
        write_file(tutorien(), c.tutorien);
        write_file(faecher(), c.faecher);
        convert(HEADER + c.input);
        EXPECT_EQ(read_file(output()), SPH_HEADER + c.line + "\r\n") << c.input << c.tutorien << c.faecher;
    }
}

TEST_F(ConversionRunTest, ManyNotesKeepTheirTextsAndOrder) {
    // Notes on neighbouring records and on records thousands apart, Ids of every length up to 150
    // bytes, and the subject note last.
    const auto id = [](int i) {
        // Built from the remainder alone, so Ids repeat after 150 rounds: id(3) and id(153) are
        // both "K3xxx".
        return "K" + std::to_string(i % 150) + std::string(static_cast<std::size_t>(i % 150), 'x');
    };
    std::string input = HEADER;
    std::vector<std::string> expected;
    // The "Zeile" number of the last record added so far; at the start that is the header.
    std::size_t number = 1;
    for (int i = 0; i < 300; ++i) {
        // Each round adds a record without an Id and one with. In round 0 they are numbers 2 and
        // 3, and number moves on to 3.
        input += record("") + record(id(i));
        expected.push_back("Zeile " + std::to_string(number + 1) + ": leere Id.");
        // From round 150 on the Id has been seen before.
        if (i >= 150) expected.push_back("Zeile " + std::to_string(number + 2) + ": doppelte Id '" + id(i) + "'.");
        number += 2;
        if (i % 100 == 99) {
            // Fills in 20,000 records without notes after rounds 99, 199 and 299. Their numbers
            // start at 1,000,000 plus 20,000 times the round, so they never repeat, and number
            // must move on by the same 20,000.
            for (int k = 0; k < 20000; ++k) input += record(std::to_string(1000000 + 20000 * i + k));
            number += 20000;
        }
    }
    // One more note after the last long gap. The Id 1 is new here, so the other record adds
    // nothing but its subject.
    input += record("") + record("1", "Xy");
    expected.push_back("Zeile " + std::to_string(number + 1) + ": leere Id.");
    expected.push_back("Nicht zugeordnete Fachbezeichnungen: Xy");
    const ConversionResult result = convert(input);
    // The size is checked apart from the texts, which come from walking through the notes.
    EXPECT_EQ(result.warnings.size(), expected.size());
    EXPECT_EQ(texts_of(result.warnings), expected);
}

TEST_F(ConversionRunTest, AQuoteThatNeverClosesFailsInsteadOfLosingRecords) {
    // The slot comes before the open quote, so the record itself converts; the records after it would be lost.
    const std::string input =
        "Id;Lehrerkuerzel;Stunde;Fach;Kurs;Raum;Wochentag;Woche;Klassen\n"
        "1;A;2;Ma;;;;;G5\n"
        "2;A;3;Ma;\"Kurs\n"
        "3;A;4;Ma;;;;;G5\n";
    const std::string message = failure(input);
    // Searching backwards from position 0 can match at the start only, so this asks whether the
    // message begins with the number of the record that opened the quote.
    EXPECT_EQ(message.rfind("Zeile 3: ", 0), 0U) << message;
    EXPECT_NE(message.find("Anführungszeichen"), std::string::npos) << message;
    // No earlier run made an output in this test, so the failed one must not leave any.
    EXPECT_FALSE(std::filesystem::exists(output()));
}

TEST_F(ConversionRunTest, FailedRunLeavesAnOlderOutputUntouched) {
    write_file(output(), "older output");
    // The first record is good and the failure comes with the second, so the run stops after it
    // has already converted something.
    EXPECT_NE(failure(HEADER + record("1") + record("2", "Ma", "99")), "<converted>");
    EXPECT_EQ(read_file(output()), "older output");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    // The two mapping files, the input and the older output make four.
    EXPECT_EQ(files, 4U) << "a temporary file was left behind";

    convert(HEADER + record("1"));
    EXPECT_EQ(read_file(output()), SPH_HEADER + "1;Stunde;MUE;M;;R1;Mo;1;A;05G\r\n");
}

TEST_F(ConversionRunTest, OutputMayReplaceTheInput) {
    write_file(input(), HEADER + record("1"));
    // Input and output are the same path: the file must not be emptied or replaced before it has
    // been read to its end.
    const ConversionResult result = convert_file(input(), input(), tutorien(), faecher());
    EXPECT_EQ(result.count, 1U);
    EXPECT_EQ(read_file(input()), SPH_HEADER + "1;Stunde;MUE;M;;R1;Mo;1;A;05G\r\n");
}

TEST_F(ConversionRunTest, OutputThroughASymbolicLinkReplacesItsTarget) {
    if (const char* reason = testing::symlinks_unavailable()) GTEST_SKIP() << reason;
    write_file(dir / "real.csv", "old");
    // The target is relative, so it is looked up from the link's own folder.
    std::filesystem::create_symlink("real.csv", dir / "link.csv");
    write_file(input(), HEADER + record("1"));
    convert_file(input(), dir / "link.csv", tutorien(), faecher());
    // A new file put in place under the link's name would turn the link into a regular file and
    // leave real.csv as it was.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.csv"));
    EXPECT_EQ(read_file(dir / "real.csv"), SPH_HEADER + "1;Stunde;MUE;M;;R1;Mo;1;A;05G\r\n");
}

TEST_F(ConversionRunTest, MappingFilesAreLoadedTutorialsFirst) {
    std::filesystem::remove(tutorien());
    std::filesystem::remove(faecher());
    // Both files are missing, and the message names the tutorials: they are loaded first.
    EXPECT_EQ(failure(HEADER),
              "Die Tutorien-Mapping-Datei fehlt: GOS_Tutorien_Mapping.csv\n\n"
              "Bitte 'GOS_Tutorien_Mapping.csv' im Programmordner ablegen.");
    write_file(tutorien(), "Bereich;Tutorium\n");
    // The empty input would be refused as well, yet the missing subject file is what gets
    // reported: the mappings are loaded before the input is judged.
    EXPECT_EQ(failure(""),
              "Die Fach-Mapping-Datei fehlt: Fach_Mapping.csv\n\n"
              "Bitte 'Fach_Mapping.csv' im Programmordner ablegen.");
}

TEST_F(ConversionRunTest, Windows1252InputConvertsToUtf8) {
    // The single byte fc is ü in Windows-1252 and is not valid UTF-8, which is what sets this
    // input apart. In these literals the character after such an escape must not be a hexadecimal
    // digit, or it would become part of the escape.
    const std::string header = "Id;Lehrerk\xfcrzel;Fach;Kurs;Raum;Wochentag;Stunde;Woche;Klassen\r\n";
    // All values arrive as UTF-8, in the warning too. The class letter after the number is
    // converted along with the rest: R7ä becomes 07Rä.
    const ConversionResult result = convert(header + "1;M\xdc;Mu\xdf;;;;3;;R7\xe4\r\n");
    EXPECT_EQ(texts_of(result.warnings), std::vector<std::string>{"Nicht zugeordnete Fachbezeichnungen: Mu\u00df"});
    EXPECT_EQ(read_file(output()), SPH_HEADER + "1;Stunde;M\u00dc;Mu\u00df;;;;2;;07R\u00e4\r\n");
}

}  // namespace
}  // namespace kalvero
