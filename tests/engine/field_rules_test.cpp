/*
 * Checks the rules that rewrite single timetable fields: slots, class names, class lists and
 * subjects. Expected results sit in tables beside their inputs, and small helpers turn functions
 * that append to a string or throw into plain return values that such a table can hold. Class
 * rules look up tutorials in a parsed table, while subject rules take a mapping and an optional
 * collector for names without an entry.
 */
#include "engine/core/field_rules.h"

#include <gtest/gtest.h>

#include "engine/core/error.h"

namespace kalvero {
namespace {

// Q3/Q4 has no row here, so the table knows that area but holds no tutorials for it. The failure
// test below depends on this gap.
TutorienTable sample_table() {
    return parse_tutorien_config("Bereich;Tutorium\nE1/E2;E-Tut1\nE1/E2;E-Tut2\nQ1/Q2;Q1a\nQ1/Q2;Q1b\n");
}

std::string einzelklasse(std::string_view klasse, const TutorienTable& table) {
    std::string out;
    rewrite_einzelklasse(out, klasse, table);
    return out;
}

std::string klassen(std::string_view list, const TutorienTable& table) {
    std::string out;
    rewrite_klassen(out, list, table);
    return out;
}

// Catches KonverterError alone, so another exception type escapes and fails the test by itself.
// The marker returned when nothing was thrown equals no expected message, so a missing failure
// shows up as a mismatch.
std::string failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const KonverterError& error) {
        return error.what();
    }
    return "<no failure>";
}

TEST(FieldRulesTest, LessonSlotsAndKinds) {
    struct Case {
        std::string slot, lesson, art;
    };
    const Case cases[] = {
        {"1", "0/1", "Pausenaufsicht"},
        {"2", "1", "Stunde"},
        {"3", "2", "Stunde"},
        {"4", "2/3", "Pausenaufsicht"},
        {"5", "3", "Stunde"},
        {"6", "4", "Stunde"},
        {"7", "4/5", "Pausenaufsicht"},
        {"8", "5", "Stunde"},
        {"9", "6", "Stunde"},
        {"10", "6/7", "Pausenaufsicht"},
        {"11", "6/7", "Pausenaufsicht"},
        {"12", "7", "Stunde"},
        {"13", "8", "Stunde"},
        {"14", "9", "Stunde"},
        {"15", "10", "Stunde"},
        {" 11\t", "6/7", "Pausenaufsicht"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rewrite_stunde(c.slot), c.lesson) << c.slot;
        EXPECT_EQ(stunden_art(c.slot), c.art) << c.slot;
        // This starts from the rewritten lesson instead of the slot and must still agree: slot 4
        // becomes "2/3", and both ways give Pausenaufsicht.
        EXPECT_EQ(art_of_lesson(c.lesson), c.art) << c.lesson;
    }
}

TEST(FieldRulesTest, UnknownSlotsFail) {
    struct Case {
        std::string slot, message;
    };
    const Case cases[] = {
        {"16", "Unbekannte Stundennummer: '16'"},   {"01", "Unbekannte Stundennummer: '01'"},
        {"", "Unbekannte Stundennummer: ''"},       {"   ", "Unbekannte Stundennummer: ''"},
        {"0/1", "Unbekannte Stundennummer: '0/1'"}, {"1\u200b", "Unbekannte Stundennummer: '1\\u200b'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_of([&] { rewrite_stunde(c.slot); }), c.message);
        // The kind does not throw for an unknown slot but falls back to Stunde, so the error comes
        // from rewrite_stunde.
        EXPECT_EQ(stunden_art(c.slot), "Stunde");
    }
}

TEST(FieldRulesTest, SingleClassNames) {
    const TutorienTable table = sample_table();
    struct Case {
        std::string klasse, expected;
    };
    // In a match the number moves to the front, padded to two digits, and at most one letter may
    // follow it: R7b becomes 07Rb. The number 10 matches only with such a letter, so H10a becomes
    // 10Ha but H10 stays. Characters are judged as Unicode, not bytes: ² counts as a digit, while
    // a letter plus a combining mark is too long to match. Apart from the areas, names without a
    // match are only trimmed.
    const Case cases[] = {
        {"G5", "05G"},
        {"R7b", "07Rb"},
        {"H10a", "10Ha"},
        {"R10b", "10Rb"},
        {"F9a", "09Fa"},
        {"R7B", "07RB"},
        {"R7ä", "07Rä"},
        {"G5ä", "05Gä"},
        {"G²", "0²G"},
        {"G①", "0①G"},
        {"G\u0663", "0\u0663G"},
        {"G\U0001CCF5", "0\U0001CCF5G"},
        {"G\U0001D7CE\U00010400", "0\U0001D7CEG\U00010400"},  // four-byte digit and letter: the longest
        {"R\U0001D7D3\U0001D41A", "0\U0001D7D3R\U0001D41A"},
        {"H10\U0001D41A", "10H\U0001D41A"},
        {"H10\U0001D41A\U0001D41A", "H10\U0001D41A\U0001D41A"},
        {"Hᵃ", "Hᵃ"},
        {"H5ǅ", "05Hǅ"},
        {"G½", "G½"},
        {"G\u216b", "G\u216b"},
        {"H10", "H10"},
        {"G10", "G10"},
        {"G11a", "G11a"},
        {"R12b", "R12b"},
        {"5a", "5a"},
        {"g5", "g5"},
        {"Q1", "Q1"},
        {"E1/E2a", "E1/E2a"},
        {"G5a\u0308", "G5a\u0308"},
        {"G5\u0308", "G5\u0308"},
        {"G55", "G55"},
        {"G5a1", "G5a1"},
        {"X5", "X5"},
        {"G", "G"},
        {"G10ab", "G10ab"},
        {" G5 ", "05G"},
        {"", ""},
        {"  ", ""},
        {"E1/E2", "E1/E2,E-Tut1,E-Tut2"},
        {" Q1/Q2 ", "Q1/Q2,Q1a,Q1b"},
        {"q1/q2", "q1/q2"},
    };
    for (const auto& c : cases) EXPECT_EQ(einzelklasse(c.klasse, table), c.expected) << c.klasse;
}

TEST(FieldRulesTest, ClassLists) {
    const TutorienTable table = sample_table();
    struct Case {
        std::string klassen, expected;
    };
    // Only commas separate, and empty parts survive: "G5,,H6" becomes "05G,,06H", while "G5;H6" is
    // a single name that matches nothing.
    const Case cases[] = {
        {"", ""},
        {"G5,R7b", "05G,07Rb"},
        {"G5, R7b", "05G,07Rb"},
        {"G5,,H6", "05G,,06H"},
        {"G5,", "05G,"},
        {",", ","},
        {"E1/E2,G5", "E1/E2,E-Tut1,E-Tut2,05G"},
        {"G5;H6", "G5;H6"},
        {" G5 , H10a ", "05G,10Ha"},
        // Every area, twice, anywhere in the list.
        {"G5,Q1/Q2", "05G,Q1/Q2,Q1a,Q1b"},
        {"Q1/Q2,E1/E2,Q1/Q2", "Q1/Q2,Q1a,Q1b,E1/E2,E-Tut1,E-Tut2,Q1/Q2,Q1a,Q1b"},
        {"E1/E2, E1/E2 ,G5", "E1/E2,E-Tut1,E-Tut2,E1/E2,E-Tut1,E-Tut2,05G"},
        {"E1/E3,Q1/Q3,Q2/Q3", "E1/E3,Q1/Q3,Q2/Q3"},
    };
    for (const auto& c : cases) EXPECT_EQ(klassen(c.klassen, table), c.expected) << c.klassen;
}

TEST(FieldRulesTest, UpperSchoolAreaWithoutTutorialsFails) {
    const TutorienTable table = sample_table();
    const TutorienTable empty;
    EXPECT_EQ(failure_of([&] { klassen("G5,Q3/Q4", table); }), "Für Q3/Q4 sind keine Oberstufen-Tutorien hinterlegt.");
    EXPECT_EQ(failure_of([&] { einzelklasse("Q1/Q2", empty); }),
              "Für Q1/Q2 sind keine Oberstufen-Tutorien hinterlegt.");
    EXPECT_EQ(failure_of([&] { klassen("Q1/Q2,Q3/Q4", table); }),
              "Für Q3/Q4 sind keine Oberstufen-Tutorien hinterlegt.");
    std::string out = "G5,";
    build_oberstufen_klassen(out, *table.find("Q1/Q2"));
    EXPECT_EQ(out, "G5,Q1/Q2,Q1a,Q1b");
    // A name that is no area gives null, whereas Q3/Q4 gives an entry without groups, which is why
    // the next check can dereference it and still expects a failure.
    EXPECT_EQ(table.find("Q1/Q3"), nullptr);
    EXPECT_EQ(failure_of([&] { build_oberstufen_klassen(out, *table.find("Q3/Q4")); }),
              "Für Q3/Q4 sind keine Oberstufen-Tutorien hinterlegt.");
}

TEST(FieldRulesTest, SubjectsAreMappedOrCollected) {
    FachMapping mapping;
    mapping.add("Ma", "M");
    mapping.add("De", "D");
    UnknownFachs unknown;
    EXPECT_EQ(rewrite_fach("Ma", mapping, &unknown), "M");
    EXPECT_EQ(rewrite_fach(" De\u00a0", mapping, &unknown), "D");
    EXPECT_EQ(rewrite_fach("ma", mapping, &unknown), "ma");
    EXPECT_EQ(rewrite_fach("  Ast ", mapping, &unknown), "Ast");
    EXPECT_EQ(rewrite_fach("Ast", mapping, &unknown), "Ast");
    EXPECT_EQ(rewrite_fach(" ", mapping, &unknown), "");
    EXPECT_EQ(rewrite_fach("Bio", mapping), "Bio");
    std::string list;
    unknown.take_list(list);
    // Collected were ma, Ast and Ast again: the repeat is dropped and Ast comes first although ma
    // was seen earlier. The blank subject is not collected, and Bio was rewritten without a
    // collector.
    EXPECT_EQ(list, "Ast, ma");
    EXPECT_TRUE(unknown.empty());
}

}  // namespace
}  // namespace kalvero
