// The window's actions through the dialogs seam: choosing, refusing, cancelling and converting,
// the number display, the shortcuts and dropped files.

#include <QLibraryInfo>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyle>
#include <QTemporaryDir>
#include <QToolTip>
#include <QUrl>
#include <QtTest>

#include <memory>
#include <stdexcept>

#include "engine/core/error.h"
#include "engine/core/source_check.h"
#include "engine/files/conversion_run.h"
#include "engine/files/source_check.h"
#include "tests/support/window.h"

using namespace window_test;
namespace colors = kalvero::colors;

namespace {

// Expected text of the error box for a file that already has the Schulportal header. It is
// compared as a whole, so the blank line between the two sentences counts as well.
const QString SCHULPORTAL_MESSAGE =
    QStringLiteral("Diese Datei ist bereits eine Schulportal-CSV.\n\nBitte die ursprüngliche WinStupas-CSV auswählen.");

}  // namespace

// Drives a real window whose file dialog and message boxes are answered by dialogs_ and whose
// conversion is whatever conversion_ holds at that moment; the check of the chosen file stays the
// real one, apart from the count. QtTest calls init() before each test function and again before
// each row of its data, so tests share no folder, window or counter. A test queues an answer or
// sets conversion_ first, then triggers the action, then reads labels, notes, boxes and counters.
// The callbacks capture this fixture, so the window must not outlive it.
class WindowActionsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    // Holds the queued answers and records what the window showed. The window is built on this
    // object, so it is replaced only after the window is gone.
    FakeDialogs dialogs_;
    std::unique_ptr<kalvero::ConverterWindow> window_;
    // Runs of the convert callback that open_window() installs. A test that builds its own window
    // with its own options has to count for itself.
    int conversions_ = 0;
    // Input path of the latest conversion. Tests that run the real convert_file() take the path
    // from here, since conversion_ itself gets no arguments.
    std::filesystem::path converted_input_;
    std::filesystem::path converted_output_;
    // What the next conversion returns or throws. It is looked up at the time of the run, so a
    // test can exchange it while the window is open. A lambda that captures locals by reference
    // stays stored here after its test has returned, until the next open_window() replaces it;
    // nothing may convert in between.
    std::function<kalvero::ConversionResult()> conversion_;
    // When set, it replaces the record count that the real check found. This shows numbers such as
    // 1.234.567 without a file of that length.
    std::optional<std::size_t> count_;

    QDir dir() const { return QDir(dir_->path()); }

    // Valid from open_window() until cleanup(); outside that span the pointer is null.
    kalvero::ConverterWindow& window() { return *window_; }

    /// Chooses a file through the dialog.
    void choose(const QString& path) {
        // The answer is queued first because choose_input() asks for it during the call. When the
        // call returns, the file has been accepted or refused, so a test can read the labels at
        // once.
        dialogs_.answers.push_back(path);
        window().choose_input();
    }

    QString plan_file(const QString& name = QStringLiteral("plan.csv"), int records = 3) {
        // The returned path serves both as the dialog's answer and as the value to compare with,
        // so the two cannot differ in spelling.
        return write_file(dir(), name, timetable(records));
    }

    void convert_with(kalvero::ConversionResult result) {
        // The result is captured by value: a later plain window().convert() repeats it even after
        // the caller's object is gone. conversion_result() relies on that for its second run.
        conversion_ = [result] { return result; };
        window().convert();
    }

    // A conversion of `count` records with one note.
    void convert_with_note(std::string_view note, std::size_t count = 3) {
        // One warning makes the status read "1 Warnung" and puts one bullet line into the notes,
        // which other tests then look for to see whether the notes were kept or cleared.
        kalvero::ConversionResult result{count, {}};
        result.warnings.push_back(note);
        convert_with(result);
    }

    // The state before any file and after a refused one: no input, no output, converting disabled,
    // choosing possible. A failed check returns from this helper only; the calling test is marked
    // as failed but goes on.
    void check_no_file_state() {
        QVERIFY(!window().selected_path().has_value());
        QVERIFY(!window().output_path().has_value());
        QVERIFY(!part<QPushButton>(window(), "convert_button")->isEnabled());
        QVERIFY(part<QPushButton>(window(), "choose_button")->isEnabled());
    }

    /// A new window with no file chosen and no box shown yet, in the same folder.
    void open_window() {
        // The old window goes before the objects it was built on: its callbacks read the fixture,
        // and its dialogs object is overwritten in the next step.
        window_.reset();
        dialogs_ = FakeDialogs();
        conversions_ = 0;
        // Gives zero records and no warnings. An empty std::function would throw
        // std::bad_function_call as soon as a test converts without setting its own result.
        conversion_ = [] { return kalvero::ConversionResult{}; };
        count_.reset();
        kalvero::ConverterWindow::Options options;
        // The real check runs first, so header, encoding and refusals are genuine. Only after it
        // has succeeded is the count exchanged, and only if count_ is set.
        options.inspect = [this](const std::filesystem::path& input) {
            kalvero::SourceInspection inspection = kalvero::inspect_source(input);
            if (count_) inspection.records = *count_;
            return inspection;
        };
        options.convert = [this](const std::filesystem::path& input, const std::filesystem::path& output) {
            // Counter and paths are set before conversion_() is called. A conversion that throws
            // is therefore counted too, and one that runs convert_file() finds the paths of this
            // run rather than of the one before.
            ++conversions_;
            converted_input_ = input;
            converted_output_ = output;
            return conversion_();
        };
        window_ = std::make_unique<kalvero::ConverterWindow>(dialogs_, options);
        window_->show();
        // Waits until the window is really on the screen, since later steps send it clicks and
        // read its pixels. If it fails while called from init(), QtTest does not run the test
        // function.
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

private slots:
    // Runs once, before init() opens the first window, so the style and the German texts are in
    // place for each window; application_look_and_language() checks them.
    void initTestCase() { kalvero::prepare_application(*qApp); }

    void init() {
        // Replacing the pointer deletes the previous folder with its contents. An output file such
        // as plan_SPH.csv from one row can therefore not be found by the next.
        dir_ = std::make_unique<QTemporaryDir>();
        open_window();
    }

    // Takes the window away after each test or row, while dialogs_ and the callbacks' state still
    // exist. The folder stays until the next init() replaces it.
    void cleanup() { window_.reset(); }

    void first_state() {
        check_no_file_state();
        QCOMPARE(text_of(window(), "file_var"), QStringLiteral("Noch keine Datei ausgewählt"));
        QCOMPARE(text_of(window(), "file_detail_var"), QStringLiteral("WinStupas-CSV auswählen, um zu beginnen."));
        QCOMPARE(text_of(window(), "output_var"), QStringLiteral("–"));
        QCOMPARE(text_of(window(), "status_label"), QStringLiteral("Bereit"));
        QCOMPARE(text_color(window(), "status_label"), colors::MUTED);
        QCOMPARE(notes_of(window()), QString());
        QCOMPARE(part<QPushButton>(window(), "choose_button")->text(), QStringLiteral("CSV auswählen …"));
        QCOMPARE(part<QPushButton>(window(), "convert_button")->text(), QStringLiteral("Jetzt konvertieren"));
    }

    void file_dialog_title_and_filters() {
        // No answer is queued, so the dialog counts as cancelled; it has still recorded the title
        // and filters it was given.
        window().choose_input();
        QCOMPARE(dialogs_.file_dialogs, 1);
        QCOMPARE(dialogs_.last_title, QStringLiteral("WinStupas-CSV auswählen"));
        const QVector<kalvero::FileFilter> filters = {
            {QStringLiteral("WinStupas CSV-Dateien"), {QStringLiteral("*.csv"), QStringLiteral("*.CSV")}},
            {QStringLiteral("Alle Dateien"), {QStringLiteral("*.*")}}};
        QCOMPARE(dialogs_.last_filters, filters);
        // The patterns of a filter stand in parentheses separated by blanks, and filters are
        // separated by two semicolons: the form in which QFileDialog takes them.
        QCOMPARE(kalvero::qt_filter_string(filters),
                 QStringLiteral("WinStupas CSV-Dateien (*.csv *.CSV);;Alle Dateien (*.*)"));
    }

    // Each row gives a file name, its raw bytes, and the detail line and output name expected for
    // it. The bytes are spelled out because line ends, quotes and encoding decide the count and
    // the encoding shown.
    void usable_file_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("output");
        // The count leaves out the header: three records after it read as "3 Datensätze".
        QTest::newRow("three records") << "plan.csv" << QByteArray::fromStdString(timetable(3))
                                       << "3 Datensätze · utf-8"
                                       << "plan_SPH.csv";
        QTest::newRow("upper-case extension")
            << "Plan.CSV" << QByteArray::fromStdString(timetable(1)) << "1 Datensätze · utf-8"
            << "Plan_SPH.csv";
        QTest::newRow("two dots") << "plan.2024.csv" << QByteArray::fromStdString(timetable(2))
                                  << "2 Datensätze · utf-8"
                                  << "plan.2024_SPH.csv";
        // The output name as the command line derives it: the last extension runs from the last
        // dot, and dots at the very start of the name do not count.
        for (const auto& [name, output] : {std::pair{"plan", "plan_SPH.csv"}, std::pair{"plan.", "plan_SPH.csv"},
                                           std::pair{"plan..csv", "plan._SPH.csv"}, std::pair{".csv", ".csv_SPH.csv"},
                                           std::pair{"..csv", "..csv_SPH.csv"}, std::pair{".plan.csv", ".plan_SPH.csv"},
                                           std::pair{"Plan 2024 (neu).txt", "Plan 2024 (neu)_SPH.csv"}}) {
            // The file name doubles as the row's name. "plan..csv" is cut at its second dot and
            // keeps "plan.", giving "plan._SPH.csv"; "plan." loses just its closing dot. In
            // "..csv" the dots all stand at the start, so there is no extension and the whole name
            // is kept, giving "..csv_SPH.csv".
            QTest::newRow(name) << name << QByteArray::fromStdString(timetable(1)) << "1 Datensätze · utf-8" << output;
        }
        QTest::newRow("grouped count") << "gross.csv" << QByteArray::fromStdString(timetable(1234))
                                       << "1.234 Datensätze · utf-8"
                                       << "gross_SPH.csv";
        // A file without any record is still usable: it shows 0, and converting stays possible.
        QTest::newRow("header only") << "leer.csv" << QByteArray::fromStdString(WINSTUPAS_HEADER)
                                     << "0 Datensätze · utf-8"
                                     << "leer_SPH.csv";
        // Two filled records, each followed by an empty line, make 4.
        QTest::newRow("blank records count")
            << "luecken.csv"
            << QByteArray::fromStdString(WINSTUPAS_HEADER +
                                         "1;MUE;Ma;;101;1;2;A;G5\r\n\r\n2;MUE;Ma;;101;1;2;A;G5\r\n\r\n")
            << "4 Datensätze · utf-8"
            << "luecken_SPH.csv";
        // The count takes every record after the header, blank ones included, as the CSV
        // reader splits them.
        const std::string record = "1;MUE;Ma;;101;1;2;A;G5";
        // Cuts the two characters of the header's closing CR LF, so that the rows below can end
        // the header with a line end of their own.
        const std::string header = WINSTUPAS_HEADER.substr(0, WINSTUPAS_HEADER.size() - 2);
        // A lone CR ends a record. The CR after the second record opens no further, empty one, so
        // the count is 2.
        QTest::newRow("carriage returns only")
            << "cr.csv" << QByteArray::fromStdString(header + "\r" + record + "\r" + record + "\r")
            << "2 Datensätze · utf-8"
            << "cr_SPH.csv";
        // LF followed by CR is not one line end as CR LF is. The LF closes the first record, the
        // CR closes an empty one, and the last record needs no line end: 1 + 1 + 1 = 3.
        QTest::newRow("line feed then carriage return ends two records")
            << "lfcr.csv" << QByteArray::fromStdString(header + "\n" + record + "\n\r" + record)
            << "3 Datensätze · utf-8"
            << "lfcr_SPH.csv";
        QTest::newRow("no line end after the last record")
            << "offen.csv" << QByteArray::fromStdString(WINSTUPAS_HEADER + record + "\r\n" + record)
            << "2 Datensätze · utf-8"
            << "offen_SPH.csv";
        // The two line breaks stand inside an open quoted value and end no record, so the first
        // record spans three lines of text and the file has 2 records, not 4.
        QTest::newRow("line breaks inside quotes")
            << "zitat.csv"
            << QByteArray::fromStdString(WINSTUPAS_HEADER + "1;MUE;\"Ma\r\n\r\nDe\";;101;1;2;A;G5\r\n" + record +
                                         "\r\n")
            << "2 Datensätze · utf-8"
            << "zitat_SPH.csv";
        // A quote opens a quoted value only at the start of a field. In M"UE it is an ordinary
        // character, and after the closing quote of "MUE" the rest x"y is ordinary text too. If
        // either quote opened a value, it would swallow the line ends after it and the count would
        // fall below 3.
        QTest::newRow("quotes that open no quoted value")
            << "mitten.csv"
            << QByteArray::fromStdString(WINSTUPAS_HEADER + "1;M\"UE;Ma;;101;1;2;A;G5\r\n" +
                                         "2;\"MUE\"x\"y;Ma;;101;1;2;A;G5\r\n" + record + "\r\n")
            << "3 Datensätze · utf-8"
            << "mitten_SPH.csv";
        // The open quote in the second record takes in the rest of the file with its line ends.
        // The first record plus this long one make 2, although four lines follow the header.
        QTest::newRow("quote never closed")
            << "ungeschlossen.csv"
            << QByteArray::fromStdString(WINSTUPAS_HEADER + record + "\r\n1;\"MUE;Ma\r\n" + record + "\r\n" + record +
                                         "\r\n")
            << "2 Datensätze · utf-8"
            << "ungeschlossen_SPH.csv";
        // CR LF, LF and CR are three line ends in a row and so three empty records.
        QTest::newRow("blank records only")
            << "blank.csv" << QByteArray::fromStdString(WINSTUPAS_HEADER + "\r\n\n\r") << "3 Datensätze · utf-8"
            << "blank_SPH.csv";
        // The three leading bytes must not become part of the first column's name, and the detail
        // line still says plain utf-8.
        QTest::newRow("byte-order mark") << "bom.csv"
                                         << QByteArray::fromStdString("\xEF\xBB\xBF" + WINSTUPAS_HEADER + record +
                                                                      "\r\n")
                                         << "1 Datensätze · utf-8"
                                         << "bom_SPH.csv";
        // The bytes FC and DC are umlauts in windows-1252 and, followed by these letters, not
        // valid UTF-8, which is what tells the encodings apart. A hex escape in C++ takes in each
        // hex digit that follows it, so a changed text with a letter from A to F right after the
        // escape would need a split literal.
        QTest::newRow("windows-1252") << "alt.csv"
                                      << QByteArray::fromStdString(
                                             "Id;Lehrerk\xfcrzel;Fach;Kurs;Raum;Wochentag;Stunde;Woche;Klassen\r\n"
                                             "1;M\xdcL;Ma;;101;1;2;A;G5\r\n")
                                      << "1 Datensätze · windows-1252"
                                      << "alt_SPH.csv";
    }
    void usable_file() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, detail);
        QFETCH(QString, output);
        const QString path = write_file(dir(), name, bytes.toStdString());
        choose(path);

        QVERIFY(dialogs_.errors.isEmpty());
        // Compared as optionals, so a path that is not set shows up as a failed comparison instead
        // of being dereferenced.
        QCOMPARE(window().selected_path(), std::optional(std::filesystem::path(path.toStdString())));
        QCOMPARE(window().output_path(), std::optional(std::filesystem::path(dir().filePath(output).toStdString())));
        QCOMPARE(text_of(window(), "file_var"), name);
        QCOMPARE(text_of(window(), "file_detail_var"), detail);
        QCOMPARE(text_of(window(), "output_var"), output);
        QCOMPARE(text_of(window(), "status_label"), QStringLiteral("Datei geprüft – bereit zur Konvertierung"));
        QCOMPARE(text_color(window(), "status_label"), colors::MUTED);
        QVERIFY(part<QPushButton>(window(), "convert_button")->isEnabled());
        QVERIFY(part<QPushButton>(window(), "choose_button")->isEnabled());
    }

    // Header, encoding and count come from one reading of the file; the conversion reads it anew.
    void the_chosen_file_is_read_once() {
        kalvero::ConverterWindow::Options options;
        // Counts readings apart from conversions; a second reading while converting would show
        // here as 2.
        int readings = 0;
        options.inspect = [&](const std::filesystem::path& input) {
            ++readings;
            kalvero::SourceInspection inspection = kalvero::inspect_source(input);
            // The file has 3 records. Showing 42 proves that the detail line uses this one
            // inspection and does not count again.
            inspection.records = 42;
            return inspection;
        };
        int conversions = 0;
        options.convert = [&](const std::filesystem::path&, const std::filesystem::path&) {
            ++conversions;
            return kalvero::ConversionResult{3, {}};
        };
        // The new window is built before the assignment deletes the one from init(); both use the
        // same dialogs_. Its callbacks refer to locals of this test, yet the window lives until
        // cleanup(), so nothing may choose or convert in it after the test has returned.
        window_ = std::make_unique<kalvero::ConverterWindow>(dialogs_, options);
        choose(plan_file(QStringLiteral("plan.csv"), 3));

        QCOMPARE(readings, 1);
        QCOMPARE(text_of(window(), "file_detail_var"), QStringLiteral("42 Datensätze · utf-8"));
        window().convert();
        QCOMPARE(conversions, 1);
        QCOMPARE(readings, 1);
        // The status takes its number from the conversion's result, here 3, and not from the 42 of
        // the inspection.
        QCOMPARE(text_of(window(), "status_label"), QStringLiteral("Fertig – 3 Datensätze erfolgreich konvertiert"));
    }

    void refused_file_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        // Same columns as a WinStupas export except for the teacher column, whose name
        // Lehrkraftkürzel marks the file as already converted. It gets a message of its own
        // instead of one about a missing column.
        QTest::newRow("Schulportal file")
            << QByteArray(
                   "Id;Lehrkraftkürzel;Fach;Kurs;Raum;Wochentag;Stunde;Woche;Klassen\r\n1;MUE;M;;1;1;1;A;05G\r\n")
            << SCHULPORTAL_MESSAGE;
        // Lehrerkuerzel, written with ue, is accepted as the teacher column, so the message lists
        // only the two columns that are really absent, in the order Woche, Klassen.
        QTest::newRow("missing columns")
            << QByteArray("Id;Lehrerkuerzel;Fach;Kurs;Raum;Wochentag;Stunde\r\n")
            << QStringLiteral(
                   "Die ausgewählte Datei ist keine passende WinStupas-CSV.\n\nFehlende Spalten: Woche, Klassen");
        // The teacher column can be spelled in more than one way, so its absence is told in a
        // sentence rather than by a name in the list of missing columns.
        QTest::newRow("no teacher column") << QByteArray("Id;Fach;Kurs;Raum;Wochentag;Stunde;Woche;Klassen\r\n")
                                           << QStringLiteral(
                                                  "Die ausgewählte Datei ist keine passende WinStupas-CSV.\n\n"
                                                  "Es wurde kein Lehrkraft-Kürzelfeld des WinStupas-Exports gefunden.");
        QTest::newRow("empty file") << QByteArray() << QStringLiteral("Die ausgewählte Datei enthält keine Kopfzeile.");
    }
    void refused_file() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        choose(write_file(dir(), QStringLiteral("falsch.csv"), bytes.toStdString()));

        // A refusal leaves the same buttons and paths as a window that never had a file; the lines
        // below differ from the first state in their texts only.
        check_no_file_state();
        QCOMPARE(text_of(window(), "file_var"), QStringLiteral("Keine gültige WinStupas-Datei"));
        QCOMPARE(text_of(window(), "file_detail_var"), QStringLiteral("Bitte eine andere CSV-Datei auswählen."));
        QCOMPARE(text_of(window(), "output_var"), QStringLiteral("–"));
        QCOMPARE(text_of(window(), "status_label"), QStringLiteral("Datei konnte nicht verwendet werden"));
        QCOMPARE(text_color(window(), "status_label"), colors::MUTED);
        QCOMPARE(dialogs_.errors.size(), 1);
        QCOMPARE(dialogs_.errors[0].title, QStringLiteral("Falsche Datei"));
        QCOMPARE(dialogs_.errors[0].text, message);
    }

    void unreadable_file_is_refused_with_the_system_message() {
        // A usable file comes first, so the test shows that a refusal drops the file chosen before
        // it and does not merely leave an empty window empty.
        choose(plan_file());
        // This file was never written, so opening it fails. The reason in the box comes from the
        // system, which is why its text is only checked for not being empty.
        choose(dir().filePath(QStringLiteral("verschwunden.csv")));
        check_no_file_state();
        QCOMPARE(dialogs_.errors.size(), 1);
        QCOMPARE(dialogs_.errors[0].title, QStringLiteral("Falsche Datei"));
        QVERIFY(!dialogs_.errors[0].text.isEmpty());
        QCOMPARE(text_of(window(), "output_var"), QStringLiteral("–"));
    }

    void refusal_keeps_the_notes_and_a_new_file_clears_them() {
        choose(plan_file());
        convert_with_note("Zeile 2: leere Id.");
        // The Schulportal column name gets this file refused. The window then has no file, but the
        // notes of the last conversion can still be read.
        choose(write_file(dir(), QStringLiteral("sph.csv"), "Id;Lehrkraftkürzel\r\n"));
        QCOMPARE(notes_of(window()), QStringLiteral("• Zeile 2: leere Id."));
        choose(plan_file(QStringLiteral("neu.csv")));
        QCOMPARE(notes_of(window()), QString());
    }

    void cancelling_changes_nothing() {
        window().choose_input();
        check_no_file_state();
        QCOMPARE(text_of(window(), "status_label"), QStringLiteral("Bereit"));

        const QString path = plan_file();
        choose(path);
        convert_with_note("Zeile 4: leere Id.");
        // Taken after a conversion, so cancelling has a result to lose: status text, success
        // colour and notes must survive it.
        const QString status = text_of(window(), "status_label");
        window().choose_input();  // no answer queued: cancelled
        // Three dialogs so far: the cancelled one at the start, the one that chose plan.csv, and
        // this cancelled one.
        QCOMPARE(dialogs_.file_dialogs, 3);
        QCOMPARE(window().selected_path(), std::optional(std::filesystem::path(path.toStdString())));
        QVERIFY(part<QPushButton>(window(), "convert_button")->isEnabled());
        QCOMPARE(text_of(window(), "file_var"), QStringLiteral("plan.csv"));
        QCOMPARE(text_of(window(), "status_label"), status);
        QCOMPARE(text_color(window(), "status_label"), colors::SUCCESS);
        QCOMPARE(notes_of(window()), QStringLiteral("• Zeile 4: leere Id."));
        QVERIFY(dialogs_.errors.isEmpty());
    }

    void conversion_result_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("notes");
        // Without warnings the status says "erfolgreich konvertiert" and the notes say "Keine
        // Warnungen."; with warnings their number takes the place of those words. "Datensätze"
        // stays plural even for 1, while "Warnung" changes its form.
        QTest::newRow("no warnings") << 1234 << QStringList() << "Fertig – 1.234 Datensätze erfolgreich konvertiert"
                                     << "Keine Warnungen.";
        QTest::newRow("one record") << 1 << QStringList() << "Fertig – 1 Datensätze erfolgreich konvertiert"
                                    << "Keine Warnungen.";
        QTest::newRow("nothing") << 0 << QStringList() << "Fertig – 0 Datensätze erfolgreich konvertiert"
                                 << "Keine Warnungen.";
        QTest::newRow("one warning") << 1234 << QStringList{"Zeile 8: doppelte Id '17'."}
                                     << "Fertig – 1.234 Datensätze · 1 Warnung"
                                     << "• Zeile 8: doppelte Id '17'.";
        QTest::newRow("two warnings") << 5
                                      << QStringList{"Zeile 2: leere Id.",
                                                     "Nicht zugeordnete Fachbezeichnungen: Ast, bio"}
                                      << "Fertig – 5 Datensätze · 2 Warnungen"
                                      << "• Zeile 2: leere Id.\n• Nicht zugeordnete Fachbezeichnungen: Ast, bio";
        // Twelve equal warnings are counted and listed twelve times: repeated ones are not merged.
        QTest::newRow("twelve warnings") << 12345 << QStringList(12, "Zeile 3: leere Id.")
                                         << "Fertig – 12.345 Datensätze · 12 Warnungen"
                                         << QStringList(12, "• Zeile 3: leere Id.").join('\n');
    }
    void conversion_result() {
        QFETCH(int, count);
        QFETCH(QStringList, warnings);
        QFETCH(QString, status);
        QFETCH(QString, notes);
        const QString path = plan_file();
        choose(path);
        kalvero::ConversionResult result{static_cast<std::size_t>(count), {}};
        for (const QString& warning : warnings) result.warnings.push_back(warning.toStdString());
        convert_with(result);

        // One click of work, one run: the conversion got the chosen file and the output path
        // beside it, which was fixed when the file was chosen.
        QCOMPARE(conversions_, 1);
        QCOMPARE(converted_input_, std::filesystem::path(path.toStdString()));
        QCOMPARE(converted_output_,
                 std::filesystem::path(dir().filePath(QStringLiteral("plan_SPH.csv")).toStdString()));
        QCOMPARE(text_of(window(), "status_label"), status);
        QCOMPARE(text_color(window(), "status_label"), colors::SUCCESS);
        QCOMPARE(notes_of(window()), notes);
        QVERIFY(part<QPushButton>(window(), "convert_button")->isEnabled());
        QVERIFY(part<QPushButton>(window(), "choose_button")->isEnabled());
        QVERIFY(window().selected_path().has_value());
        QVERIFY(dialogs_.errors.isEmpty());

        // The file stays chosen: converting again writes the same output.
        window().convert();
        // conversion_ still holds the copied result, so a second plain convert() succeeds. The
        // output name is derived from the input again and does not become plan_SPH_SPH.csv.
        QCOMPARE(conversions_, 2);
        QCOMPARE(converted_output_,
                 std::filesystem::path(dir().filePath(QStringLiteral("plan_SPH.csv")).toStdString()));
    }

    // A note about the output file (set-id bits it lost) stands after the check notes and is not
    // counted among the warnings.
    void output_notes_follow_the_check_notes() {
        const std::string lost =
            "Die Ausgabedatei „plan_SPH.csv“ hat beim Überschreiben ihr Recht Set-Group-ID "
            "verloren: Das System lässt es nur von einem Mitglied der Gruppe „lehrer“ wieder "
            "setzen.";
        choose(plan_file());
        kalvero::ConversionResult result{2, {}};
        result.output_notes.push_back(lost);
        convert_with(result);
        // The output note leaves the status at its wording without warnings, but the notes show it
        // alone, without the line "Keine Warnungen."
        QCOMPARE(text_of(window(), "status_label"), QStringLiteral("Fertig – 2 Datensätze erfolgreich konvertiert"));
        QCOMPARE(notes_of(window()), QStringLiteral("• ") + QString::fromStdString(lost));

        // The same result gets a warning in addition. The number in the status becomes 1, not 2,
        // and the warning stands before the output note although it was added later.
        result.warnings.push_back("Zeile 2: leere Id.");
        convert_with(result);
        QCOMPARE(text_of(window(), "status_label"), QStringLiteral("Fertig – 2 Datensätze · 1 Warnung"));
        QCOMPARE(notes_of(window()), QStringLiteral("• Zeile 2: leere Id.\n• ") + QString::fromStdString(lost));
    }

    void failed_conversion_returns_to_file_ready() {
        choose(plan_file());
        // A first, successful run leaves a note behind, so the failure below can show that older
        // notes are kept.
        convert_with_note("Zeile 2: leere Id.");
        // The return type has to be written out: the body only throws, so the lambda would
        // otherwise return void and not fit into conversion_.
        conversion_ = []() -> kalvero::ConversionResult {
            throw kalvero::KonverterError("Zeile 5: Unbekannte Stundennummer: '16'");
        };
        window().convert();

        QCOMPARE(text_of(window(), "status_label"), QStringLiteral("Konvertierung fehlgeschlagen"));
        QCOMPARE(text_color(window(), "status_label"), colors::MUTED);
        QCOMPARE(dialogs_.errors.size(), 1);
        QCOMPARE(dialogs_.errors[0].title, QStringLiteral("Konvertierung fehlgeschlagen"));
        QCOMPARE(dialogs_.errors[0].text, QStringLiteral("Zeile 5: Unbekannte Stundennummer: '16'"));
        QCOMPARE(notes_of(window()), QStringLiteral("• Zeile 2: leere Id."));
        // After a failure the file stays chosen and both buttons work, so the user can correct the
        // file and convert again without choosing it anew.
        QVERIFY(part<QPushButton>(window(), "convert_button")->isEnabled());
        QVERIFY(part<QPushButton>(window(), "choose_button")->isEnabled());
        QVERIFY(window().selected_path().has_value());
    }

    void running_out_of_memory_is_reported_in_german() {
        choose(plan_file());
        // std::bad_alloc carries no message made for users, so the window has to supply its own
        // German sentence in place of what().
        conversion_ = []() -> kalvero::ConversionResult { throw std::bad_alloc(); };
        window().convert();

        QCOMPARE(dialogs_.errors.size(), 1);
        QCOMPARE(dialogs_.errors[0].title, QStringLiteral("Konvertierung fehlgeschlagen"));
        QCOMPARE(dialogs_.errors[0].text, QStringLiteral("Für diese Datei reicht der Arbeitsspeicher nicht aus."));
        QVERIFY(part<QPushButton>(window(), "convert_button")->isEnabled());
    }

    void missing_mapping_file_is_reported_by_the_conversion() {
        const QString tutorien =
            write_file(dir(), QStringLiteral("GOS_Tutorien_Mapping.csv"), "Bereich;Tutorium\r\nQ1/Q2;Q1a\r\n");
        // Only the path is built; the file is not created. The other mapping file exists, so the
        // failure can come from this one alone.
        const std::filesystem::path fach = dir().filePath(QStringLiteral("Fach_Mapping.csv")).toStdString();
        // Runs the real conversion with the paths recorded for this run. They are still empty when
        // the lambda is stored, which is why it reads the fields on being called and does not copy
        // them here.
        conversion_ = [&] {
            return kalvero::convert_file(converted_input_, converted_output_, tutorien.toStdString(), fach);
        };
        choose(plan_file());
        window().convert();

        QCOMPARE(dialogs_.errors.size(), 1);
        QCOMPARE(dialogs_.errors[0].title, QStringLiteral("Konvertierung fehlgeschlagen"));
        QCOMPARE(dialogs_.errors[0].text, QStringLiteral("Die Fach-Mapping-Datei fehlt: Fach_Mapping.csv\n\n"
                                                         "Bitte 'Fach_Mapping.csv' im Programmordner ablegen."));
        QVERIFY(part<QPushButton>(window(), "convert_button")->isEnabled());
        QVERIFY(part<QPushButton>(window(), "choose_button")->isEnabled());
    }

    void real_conversion_shows_its_check_notes() {
        const QString tutorien = write_file(dir(), QStringLiteral("tut.csv"), "Bereich;Tutorium\r\nQ1/Q2;Q1a\r\n");
        const QString fach = write_file(dir(), QStringLiteral("fach.csv"), "WinStupas;Schulportal\r\nMa;M\r\n");
        conversion_ = [&] {
            return kalvero::convert_file(converted_input_, converted_output_, tutorien.toStdString(),
                                         fach.toStdString());
        };
        choose(write_file(dir(), QStringLiteral("plan.csv"),
                          WINSTUPAS_HEADER + "1;MUE;Ma;;101;1;2;A;G5\r\n1;MUE;Astro;;101;1;3;A;Q1/Q2\r\n"));
        window().convert();

        QVERIFY(dialogs_.errors.isEmpty());
        QCOMPARE(text_of(window(), "status_label"), QStringLiteral("Fertig – 2 Datensätze · 2 Warnungen"));
        QCOMPARE(notes_of(window()), QStringLiteral("• Zeile 3: doppelte Id '1'.\n"
                                                    "• Nicht zugeordnete Fachbezeichnungen: Astro"));
        QVERIFY(QFileInfo::exists(dir().filePath(QStringLiteral("plan_SPH.csv"))));
    }

    void converting_state_while_the_conversion_runs() {
        choose(plan_file());
        // Each starts with the opposite of what is expected, so the checks also fail if the
        // conversion never ran.
        bool converting = false, convert_enabled = true, choose_enabled = true;
        QString status;
        QColor status_color;
        // convert() returns only after the run, when the buttons are enabled again. The state in
        // between can therefore only be observed from inside the conversion.
        conversion_ = [&] {
            converting = window().converting();
            convert_enabled = part<QPushButton>(window(), "convert_button")->isEnabled();
            choose_enabled = part<QPushButton>(window(), "choose_button")->isEnabled();
            status = text_of(window(), "status_label");
            status_color = text_color(window(), "status_label");
            return kalvero::ConversionResult{1, {}};
        };
        // A real click rather than a call of convert(), so the path from the button to the running
        // state is covered too.
        QTest::mouseClick(part<QPushButton>(window(), "convert_button"), Qt::LeftButton);
        QCOMPARE(conversions_, 1);
        QVERIFY(converting);
        QVERIFY(!convert_enabled);
        QVERIFY(!choose_enabled);
        QCOMPARE(status, QStringLiteral("Konvertierung läuft …"));
        QCOMPARE(status_color, colors::MUTED);
        QVERIFY(!window().converting());
    }

    void input_during_the_conversion_is_dropped() {
        choose(plan_file());
        auto* convert = part<QPushButton>(window(), "convert_button");
        auto* choose_button = part<QPushButton>(window(), "choose_button");
        conversion_ = [&] {
            // Clicks that queue up while the window does not respond, and actions called again.
            for (QPushButton* button : {convert, choose_button}) {
                const QPoint centre = button->rect().center();
                for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                    // Posted, not sent: the events wait in the queue while the conversion blocks
                    // the event loop, like clicks on a window that does not respond. The queue
                    // takes ownership of them.
                    QCoreApplication::postEvent(
                        button, new QMouseEvent(type, centre, button->mapToGlobal(centre), Qt::LeftButton,
                                                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                                Qt::NoModifier));
                }
            }
            // Both calls must return without doing anything. If convert() started again here, it
            // would call this same lambda once more, and so on without end.
            window().convert();
            window().choose_input();
            return kalvero::ConversionResult{1, {}};
        };
        window().convert();
        // Gives the queued clicks their chance to arrive after the run. If they were still waiting
        // then, they would press the enabled buttons and raise the counts checked below.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        QCOMPARE(conversions_, 1);
        // The one dialog is that of choose() at the start.
        QCOMPARE(dialogs_.file_dialogs, 1);
        QVERIFY(convert->isEnabled());
        QVERIFY(choose_button->isEnabled());
    }

    void convert_without_a_file_warns() {
        // A direct call gets past the disabled button, as the shortcut does; the window answers
        // with a warning box and does not convert.
        window().convert();
        QCOMPARE(conversions_, 0);
        QCOMPARE(dialogs_.warnings.size(), 1);
        QCOMPARE(dialogs_.warnings[0].title, QStringLiteral("Keine Datei"));
        QCOMPARE(dialogs_.warnings[0].text, QStringLiteral("Bitte zuerst eine WinStupas-CSV auswählen."));
        check_no_file_state();
    }

    void buttons_run_their_actions() {
        auto* convert = part<QPushButton>(window(), "convert_button");
        QTest::mouseClick(convert, Qt::LeftButton);  // disabled: no reaction
        QCOMPARE(conversions_, 0);
        QVERIFY(dialogs_.warnings.isEmpty());

        // Queued before the click, because the click opens the dialog and asks for the answer
        // before it returns.
        dialogs_.answers.push_back(plan_file());
        QTest::mouseClick(part<QPushButton>(window(), "choose_button"), Qt::LeftButton);
        QCOMPARE(dialogs_.file_dialogs, 1);
        QVERIFY(window().selected_path().has_value());
        QTest::mouseClick(convert, Qt::LeftButton);
        QCOMPARE(conversions_, 1);
    }

    void keyboard_shortcuts() {
        // Shortcuts are delivered to the active window only, so the test waits for that before it
        // sends keys.
        QApplication::setActiveWindow(&window());
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        QTest::keyClick(&window(), Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(dialogs_.warnings.size(), 1);  // nothing chosen yet

        dialogs_.answers.push_back(plan_file());
        QTest::keyClick(&window(), Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(dialogs_.file_dialogs, 1);
        QVERIFY(window().selected_path().has_value());
        QTest::keyClick(&window(), Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(conversions_, 1);
        // Qt reports the number pad's Enter as a key of its own with the keypad modifier, so the
        // shortcut for Return does not cover it by itself.
        QTest::keyClick(&window(), Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
        QCOMPARE(conversions_, 2);
    }

    /// Drags `urls` onto the check notes (the drop reaches the window through them) and drops them
    /// there, always as a copy; `taken` is false where the window does not take the drag.
    void drop(const QList<QUrl>& urls, bool& taken, Qt::DropActions actions = Qt::CopyAction,
              Qt::KeyboardModifiers keys = Qt::NoModifier) {
        // Must live through the three events, which hold only a pointer to it. The outcome goes
        // out through taken because the checks contain a plain return and so need a function
        // without a return value.
        QMimeData mime;
        mime.setUrls(urls);
        // A scroll area receives drags on its viewport, the widget that lies under the pointer,
        // and not on the QTextEdit itself.
        QWidget* target = part<QTextEdit>(window(), "warning_label")->viewport();
        const QPoint where = target->rect().center();
        QDragEnterEvent enter(where, actions, &mime, Qt::LeftButton, keys);
        QApplication::sendEvent(target, &enter);
        taken = enter.isAccepted();
        // After a refused enter event a real drag sends this widget neither move nor drop, so the
        // sequence ends here.
        if (!taken) return;
        // The answer has to be a copy whatever the source proposed: after a move, the source would
        // delete the user's file.
        QCOMPARE(enter.dropAction(), Qt::CopyAction);
        QDragMoveEvent move(where, actions, &mime, Qt::LeftButton, keys);
        QApplication::sendEvent(target, &move);
        QVERIFY(move.isAccepted());
        QCOMPARE(move.dropAction(), Qt::CopyAction);
        QDropEvent dropped(QPointF(where), actions, &mime, Qt::LeftButton, keys);
        QApplication::sendEvent(target, &dropped);
        QVERIFY(dropped.isAccepted());
        QCOMPARE(dropped.dropAction(), Qt::CopyAction);
    }

    void dropped_file_data() {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<int>("offered");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("accepted");
        // Data functions run before init(), so the row's folder does not exist yet. The bare name
        // is a placeholder that dropped_file() completes.
        const QList<QUrl> plan{QUrl::fromLocalFile(QStringLiteral("plan.csv"))};
        const int copy_or_move = Qt::CopyAction | Qt::MoveAction;
        QTest::newRow("one csv file") << plan << int(Qt::CopyAction) << int(Qt::NoModifier) << true;
        // A file manager with Shift held proposes a move: the file is taken as a copy all the same.
        QTest::newRow("move proposed (Shift)") << plan << copy_or_move << int(Qt::ShiftModifier) << true;
        QTest::newRow("link proposed (Ctrl+Shift)")
            << plan << (copy_or_move | Qt::LinkAction) << int(Qt::ControlModifier | Qt::ShiftModifier) << true;
        // Copying is not among the offered actions, so there is nothing the window could accept.
        QTest::newRow("only a move offered") << plan << int(Qt::MoveAction) << int(Qt::NoModifier) << false;
        QTest::newRow("not local") << QList<QUrl>{QUrl(QStringLiteral("https://example.org/plan.csv"))}
                                   << int(Qt::CopyAction) << int(Qt::NoModifier) << false;
    }
    void dropped_file() {
        QFETCH(QList<QUrl>, urls);
        QFETCH(int, offered);
        QFETCH(int, modifiers);
        QFETCH(bool, accepted);
        const QString path = plan_file();
        for (QUrl& url : urls) {
            // Local names get the folder of this run; the web address stays as it is.
            if (url.isLocalFile()) url = QUrl::fromLocalFile(dir().filePath(url.toLocalFile()));
        }
        bool taken = false;
        drop(urls, taken, Qt::DropActions(offered), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(taken, accepted);
        if (!accepted) return;
        // The file is still in its place, also in the rows where a move was proposed.
        QVERIFY(QFileInfo::exists(path));
        // Waited for, because the window may take up the file only after the drop event has
        // returned.
        QTRY_VERIFY(window().selected_path().has_value());
        QCOMPARE(*window().selected_path(), std::filesystem::path(path.toStdString()));
        QCOMPARE(text_of(window(), "file_var"), QStringLiteral("plan.csv"));
        QCOMPARE(dialogs_.file_dialogs, 0);
        QVERIFY(dialogs_.errors.isEmpty());
    }

    // A file dropped onto the window and the same file picked in the dialog leave the window alike:
    // the same lines, the same description for a screen reader, the focus on the convert button.
    void a_dropped_file_is_chosen_as_in_the_dialog_data() {
        QTest::addColumn<bool>("usable");
        QTest::newRow("usable") << true;
        QTest::newRow("refused") << false;
    }
    void a_dropped_file_is_chosen_as_in_the_dialog() {
        QFETCH(bool, usable);
        const QString path =
            usable ? plan_file() : write_file(dir(), QStringLiteral("kaputt.csv"), "kein Stundenplan\r\n");
        const char* parts[] = {"file_var", "file_detail_var", "output_var", "status_label"};
        // Collects what the window shows in a fixed order: items 0 to 3 are the lines, 4 the
        // button's description, 5 whether it is enabled, 6 the name of the focused widget, then
        // title and text of each box. The check of picked[6] below depends on this order.
        const auto seen = [&] {
            QStringList texts;
            for (const char* name : parts) texts << text_of(window(), name);
            auto* convert = part<QPushButton>(window(), "convert_button");
            texts << convert->accessibleDescription() << QString::number(convert->isEnabled());
            // The window's own focus widget, which is known even while the window is not active,
            // unlike QApplication::focusWidget().
            QWidget* focused = window().focusWidget();
            texts << (focused != nullptr ? focused->objectName() : QString());
            for (const Message& error : dialogs_.errors) texts << error.title << error.text;
            return texts;
        };
        choose(path);
        // Lets what the choice left in the event queue finish before the state is recorded.
        QCoreApplication::processEvents();
        const QStringList picked = seen();

        // Same folder and same path, but empty dialogs_, so boxes of the first window do not count
        // for the second.
        open_window();
        bool taken = false;
        drop({QUrl::fromLocalFile(path)}, taken);
        QVERIFY(taken);
        // Repeated until it matches, as the drop is handled with a delay; a difference that stays
        // fails after the time limit.
        QTRY_COMPARE(seen(), picked);
        // Equal states could still both be wrong, so the expected focus is named once in full.
        QCOMPARE(picked[6], usable ? QStringLiteral("convert_button") : QStringLiteral("choose_button"));
        QCOMPARE(dialogs_.errors.size(), usable ? 0 : 1);
    }

    // A folder, or several things at once, is refused with a box that says why; the window keeps the
    // file it had.
    void dropped_folder_or_several_files_are_refused_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("message");
        QTest::newRow("a folder") << QStringList{QStringLiteral("Stundenplan 2026")}
                                  << "'Stundenplan 2026' ist ein Ordner. Bitte eine WinStupas-CSV-Datei daraus auf "
                                     "das Fenster ziehen.";
        QTest::newRow("two files") << QStringList{QStringLiteral("plan.csv"), QStringLiteral("alt.csv")}
                                   << "Bitte nur eine WinStupas-CSV-Datei auf das Fenster ziehen, nicht 2 auf einmal.";
        // The number is judged before the kind: with two things dropped the message is about the
        // 2, although one of them is a folder.
        QTest::newRow("a file and a folder")
            << QStringList{QStringLiteral("plan.csv"), QStringLiteral("Stundenplan 2026")}
            << "Bitte nur eine WinStupas-CSV-Datei auf das Fenster ziehen, nicht 2 auf einmal.";
    }
    void dropped_folder_or_several_files_are_refused() {
        QFETCH(QStringList, names);
        QFETCH(QString, message);
        QVERIFY(dir().mkpath(QStringLiteral("Stundenplan 2026")));
        plan_file(QStringLiteral("alt.csv"));
        choose(plan_file());
        // A copy taken before the drop, to show afterwards that the refusal did not replace the
        // file.
        const std::filesystem::path chosen = *window().selected_path();
        QList<QUrl> urls;
        for (const QString& name : names) urls << QUrl::fromLocalFile(dir().filePath(name));
        bool taken = false;
        drop(urls, taken);
        QVERIFY(taken);
        // The drag itself is taken, so that a box can explain the refusal; the box may come after
        // the drop has returned.
        QTRY_COMPARE(dialogs_.errors.size(), 1);
        QCOMPARE(dialogs_.errors.front().title, QStringLiteral("Ablegen nicht möglich"));
        QCOMPARE(dialogs_.errors.front().text, message);
        QCOMPARE(window().selected_path(), std::optional(chosen));
        QCOMPARE(text_of(window(), "file_var"), QStringLiteral("plan.csv"));
        QVERIFY(part<QPushButton>(window(), "convert_button")->isEnabled());
        // Accepting plan.csv had moved the focus to the convert button; the refused drop brings it
        // back to choosing.
        QCOMPARE(window().focusWidget(), part(window(), "choose_button"));
        QCOMPARE(dialogs_.file_dialogs, 1);
    }

    void count_display_data() {
        QTest::addColumn<qulonglong>("count");
        QTest::addColumn<QString>("shown");
        QTest::newRow("0") << 0ULL << "0";
        QTest::newRow("999") << 999ULL << "999";
        QTest::newRow("1000") << 1000ULL << "1.000";
        QTest::newRow("12345") << 12345ULL << "12.345";
        QTest::newRow("100000") << 100000ULL << "100.000";
        QTest::newRow("1234567") << 1234567ULL << "1.234.567";
    }
    void count_display() {
        QFETCH(qulonglong, count);
        QFETCH(QString, shown);
        // Set before the file is chosen, since the count is read during that call. The file really
        // has three records.
        count_ = count;
        choose(plan_file());
        QCOMPARE(text_of(window(), "file_detail_var"), shown + QStringLiteral(" Datensätze · utf-8"));
        // The same number runs through both wordings of the status, with and without warnings, so
        // the grouping is checked in three places.
        convert_with_note("Zeile 2: leere Id.", count);
        QCOMPARE(text_of(window(), "status_label"), QStringLiteral("Fertig – %1 Datensätze · 1 Warnung").arg(shown));
        convert_with({count, {}});
        QCOMPARE(text_of(window(), "status_label"),
                 QStringLiteral("Fertig – %1 Datensätze erfolgreich konvertiert").arg(shown));
    }

    void file_dialog_opens_in_the_folder_of_the_last_chosen_file() {
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        window().choose_input();
        // Before any choice the dialog starts in the documents folder, or in the home folder where
        // that does not exist.
        QCOMPARE(dialogs_.last_folder, QDir(documents).exists() ? documents : QDir::homePath());

        QVERIFY(dir().mkpath(QStringLiteral("Stundenplan 2026")));
        const QDir first(dir().filePath(QStringLiteral("Stundenplan 2026")));
        choose(write_file(first, QStringLiteral("plan.csv"), timetable(2)));
        // Cancelled, and only made to see which folder the dialog is given now.
        window().choose_input();
        QCOMPARE(dialogs_.last_folder, first.absolutePath());

        // A refused file was chosen all the same: the dialog returns to its folder.
        choose(write_file(dir(), QStringLiteral("kaputt.csv"), "kein Stundenplan\r\n"));
        QCOMPARE(dialogs_.errors.size(), 1);
        window().choose_input();
        QCOMPARE(dialogs_.last_folder, dir().absolutePath());

        // So does a dropped one.
        window().select_input(plan_file());
        window().choose_input();
        QCOMPARE(dialogs_.last_folder, dir().absolutePath());
    }

    void both_lines_name_the_full_path_in_their_tooltips() {
        auto* file = part<QLabel>(window(), "file_var");
        auto* output = part<QLabel>(window(), "output_var");
        QCOMPARE(file->toolTip(), QString());
        QCOMPARE(output->toolTip(), QString());
        choose(plan_file(QStringLiteral("Woche 12.csv")));
        QCOMPARE(file->text(), QStringLiteral("Woche 12.csv"));
        // Tooltips show the path with the platform's own separators, while Qt builds it with
        // slashes.
        QCOMPARE(file->toolTip(), QDir::toNativeSeparators(dir().filePath(QStringLiteral("Woche 12.csv"))));
        QCOMPARE(output->text(), QStringLiteral("Woche 12_SPH.csv"));
        QCOMPARE(output->toolTip(), QDir::toNativeSeparators(dir().filePath(QStringLiteral("Woche 12_SPH.csv"))));
        choose(write_file(dir(), QStringLiteral("kaputt.csv"), "kein Stundenplan\r\n"));
        QCOMPARE(file->toolTip(), QString());
        QCOMPARE(output->toolTip(), QString());
    }

    // Tab stops on the notes whenever they hold something to read, and there the arrow keys go
    // through them line by line.
    void tab_reaches_the_notes_whenever_there_are_any_data() {
        QTest::addColumn<int>("notes");
        QTest::addColumn<bool>("stop");
        // -1 stands for not converting at all. It differs from 0, where a conversion ran and left
        // the line "Keine Warnungen." to read.
        QTest::newRow("no conversion yet") << -1 << false;
        QTest::newRow("no warnings") << 0 << true;
        QTest::newRow("a few warnings") << 3 << true;
        QTest::newRow("more than the panel shows") << 80 << true;
    }
    void tab_reaches_the_notes_whenever_there_are_any() {
        QFETCH(int, notes);
        QFETCH(bool, stop);
        QApplication::setActiveWindow(&window());
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        choose(plan_file());
        if (notes >= 0) {
            kalvero::ConversionResult result{3, {}};
            for (int i = 0; i < notes; ++i) result.warnings.push_back("Zeile " + std::to_string(i + 2) + ": leere Id.");
            convert_with(result);
        }
        auto* choose_button = part<QPushButton>(window(), "choose_button");
        auto* convert_button = part<QPushButton>(window(), "convert_button");
        auto* view = part<QTextEdit>(window(), "warning_label");
        // Accepting the file had moved the focus on, so it is put back to start the round from a
        // known place.
        choose_button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), convert_button);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // The cast gives both branches one type; QTextEdit and QPushButton pointers have none in
        // common by themselves.
        QCOMPARE(QApplication::focusWidget(), stop ? static_cast<QWidget*>(view) : choose_button);
        if (!stop) return;
        // There the keys go to the next line, and Tab leaves them again.
        QTest::keyClick(view, Qt::Key_Down);
        // Each note is a text block of its own. With 3 or 80 notes the cursor moves from block 0
        // to 1; with no warnings there is a single line and it stays in block 0.
        QCOMPARE(view->textCursor().blockNumber(), notes > 1 ? 1 : 0);
        QTest::keyClick(view, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), choose_button);
    }

    void focus_starts_on_the_choose_button() {
        QApplication::setActiveWindow(&window());
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        QCOMPARE(QApplication::focusWidget(), part<QPushButton>(window(), "choose_button"));
    }

    void enter_presses_the_focused_button_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("Enter of the number pad") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    }
    void enter_presses_the_focused_button() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QApplication::setActiveWindow(&window());
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        auto* choose_button = part<QPushButton>(window(), "choose_button");
        auto* convert_button = part<QPushButton>(window(), "convert_button");
        dialogs_.answers.push_back(plan_file());
        QTest::keyClick(choose_button, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(dialogs_.file_dialogs, 1);
        QVERIFY(window().selected_path().has_value());
        // The key press that chose the file must not carry on to the convert button, which has the
        // focus by now.
        QCOMPARE(conversions_, 0);

        // The accepted file moves the focus on to the next step.
        QCOMPARE(QApplication::focusWidget(), convert_button);
        QTest::keyClick(convert_button, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(conversions_, 1);
        QCOMPARE(dialogs_.file_dialogs, 1);
        // The button keeps the focus through the conversion, so Enter converts again.
        QCOMPARE(QApplication::focusWidget(), convert_button);
        QTest::keyClick(convert_button, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(conversions_, 2);

        // A disabled button does nothing.
        convert_button->setEnabled(false);
        QTest::keyClick(convert_button, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(conversions_, 2);
    }

    void tooltips_name_the_shortcuts_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("shortcut");
        QTest::newRow("choose") << "choose_button"
                                << "(Strg+O)";
        QTest::newRow("convert") << "convert_button"
                                 << "(Strg+Eingabe)";
    }
    void tooltips_name_the_shortcuts() {
        QFETCH(QString, button);
        QFETCH(QString, shortcut);
        // The row holds the object name of the button; the text in parentheses must close its
        // tooltip.
        auto* pressed = part<QPushButton>(window(), qPrintable(button));
        QVERIFY2(pressed->toolTip().endsWith(shortcut), qPrintable(pressed->toolTip()));

        // A keyboard user sees it too: reached with Tab, the button shows its tooltip, which goes
        // with the focus.
        choose(plan_file());
        QApplication::setActiveWindow(&window());
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        QToolTip::hideText();
        part<QTextEdit>(window(), "warning_label")->setFocus(Qt::OtherFocusReason);
        QWidget* other = part(window(), button == QStringLiteral("choose_button") ? "convert_button" : "choose_button");
        // Focus set by the program brings up no tooltip; only arriving by Tab does. The check
        // after it makes sure that the tooltip seen later comes from the key press.
        other->setFocus(Qt::OtherFocusReason);
        QVERIFY(!QToolTip::isVisible());
        // The convert button follows the choose button, so it is reached with Tab and the choose
        // button with Shift+Tab. A file had to be chosen first, since a disabled button takes no
        // focus.
        const Qt::KeyboardModifiers back =
            button == QStringLiteral("choose_button") ? Qt::ShiftModifier : Qt::NoModifier;
        QTest::keyPress(other, Qt::Key_Tab, back);
        QCOMPARE(QApplication::focusWidget(), pressed);
        // The key is let go where the focus is now.
        QTest::keyRelease(pressed, Qt::Key_Tab, back);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), pressed->toolTip());
        other->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(!QToolTip::isVisible());
    }

    void no_hover_face_is_left_after_a_box_closed_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QColor>("face");
        QTest::addColumn<QColor>("hover");
        QTest::newRow("choose") << "choose_button" << colors::SECONDARY_FACE << colors::SECONDARY_HOVER;
        QTest::newRow("convert") << "convert_button" << colors::BLUE << colors::BLUE_HOVER;
    }
    void no_hover_face_is_left_after_a_box_closed() {
        QFETCH(QString, button);
        QFETCH(QColor, face);
        QFETCH(QColor, hover);
        choose(plan_file());
        auto* pressed = part<QPushButton>(window(), qPrintable(button));
        const QRect place = rect_of(window(), qPrintable(button));
        // What the window has put on the screen: a button that is not drawn anew keeps its face.
        const auto face_on_screen = [&] {
            // Lets pending paint events run, so the picture shows the outcome of the step before.
            QCoreApplication::processEvents();
            // Reads the screen instead of rendering the widget, as rendering would draw the button
            // anew and hide a stale face. The place is in logical pixels and the picture in device
            // pixels, so the reading holds at a scale factor of 1.
            const QImage shown = window().screen()->grabWindow(window().winId()).toImage();
            return QColor::fromRgb(shown.pixel(place.left() + 3, place.top() + 3));
        };
        const QPoint elsewhere(5, 690);
        QTest::mouseMove(&window(), elsewhere);
        QTRY_VERIFY(!pressed->underMouse());
        // The plain face is checked first, so that a wrong colour at the end is due to the
        // simulated box.
        QCOMPARE(face_on_screen(), face);

        // What a modal box leaves behind: Qt still counts the button as under the pointer, which
        // has moved on meanwhile, and the widget Qt last sent the pointer to is another one, so
        // the button is told nothing when the pointer moves on.
        pressed->setAttribute(Qt::WA_UnderMouse, true);
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(pressed, &enter);
        pressed->repaint();
        // The blue button's face follows the hover state; the other one's style asks the pointer.
        if (button == QStringLiteral("convert_button")) QCOMPARE(face_on_screen(), hover);

        // The pointer moves on over the window: the button is drawn with its own face again.
        QTest::mouseMove(&window(), elsewhere + QPoint(3, 0));
        QVERIFY(!pressed->underMouse());
        QCOMPARE(face_on_screen(), face);
    }

    // After the file dialog, however it ended and whatever the window manager did meanwhile, the
    // window is active and the next step has the focus: the convert button for an accepted file,
    // the choose button otherwise.
    void focus_after_the_file_dialog_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("focused");
        // Four events during the dialog times three endings give twelve rows. An empty answer
        // stands for cancelling.
        for (const char* meanwhile :
             {"nothing", "another window active", "focus cleared", "window activated under a popup"}) {
            QTest::addRow("accepted, %s", meanwhile) << "plan.csv" << meanwhile << "convert_button";
            QTest::addRow("refused, %s", meanwhile) << "kaputt.csv" << meanwhile << "choose_button";
            QTest::addRow("cancelled, %s", meanwhile) << "" << meanwhile << "choose_button";
        }
    }
    void focus_after_the_file_dialog() {
        QFETCH(QString, answer);
        QFETCH(QString, meanwhile);
        QFETCH(QString, focused);
        QApplication::setActiveWindow(&window());
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        write_file(dir(), QStringLiteral("kaputt.csv"), "kein Stundenplan\r\n");
        // Started from the notes, which then hold something: the focus is not simply left where it was.
        choose(plan_file());
        convert_with_note("Zeile 2: leere Id.");
        part<QTextEdit>(window(), "warning_label")->setFocus(Qt::TabFocusReason);

        // Declared before the lambda that uses it and alive until the test ends, so it can stay
        // open beside the window after the dialog.
        QWidget other;
        other.setWindowTitle(QStringLiteral("anderes Fenster"));
        // Runs while choose_input() waits for its answer. A failed check in here returns from the
        // lambda only, and the dialog then goes on.
        dialogs_.during_dialog = [&] {
            if (meanwhile == QStringLiteral("focus cleared")) {
                if (QWidget* holder = QApplication::focusWidget()) holder->clearFocus();
                return;
            }
            if (meanwhile == QStringLiteral("nothing")) return;
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
            if (meanwhile == QStringLiteral("window activated under a popup")) {
                // As when the window manager hands the keyboard back while the dialog's name
                // completion list is still open: Qt's focus window is the window, its widgets are
                // not active, and the window manager sees nothing left to activate.
                QMenu popup(&other);
                popup.addAction(QStringLiteral("plan.csv"));
                popup.popup(other.geometry().center());
                QTRY_COMPARE(QApplication::activePopupWidget(), &popup);
                // Asks the window system directly, past the widget layer: with the popup open, Qt
                // gives the window the focus without making its widgets active.
                window().windowHandle()->requestActivate();
                QTRY_COMPARE(QGuiApplication::focusWindow(), window().windowHandle());
                popup.close();
                // Makes sure the awkward state was really reached; otherwise the row would repeat
                // an easier case.
                QVERIFY(!window().isActiveWindow());
            }
        };
        dialogs_.answers.push_back(answer.isEmpty() ? QString() : dir().filePath(answer));
        window().choose_input();
        // The lambda refers to locals of this test and must not run in a later dialog.
        dialogs_.during_dialog = nullptr;
        // Activation goes through the window system and takes effect later, so state and focus are
        // waited for.
        QTRY_VERIFY(window().isActiveWindow());
        QTRY_COMPARE(QApplication::focusWidget(), part(window(), qPrintable(focused)));
        // And there it stays: the checks that follow do not pull it back from where the user moves it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* const moved = QApplication::focusWidget();
        QVERIFY(moved != part(window(), qPrintable(focused)));
        // Gives checks that the window may still have pending the time to run; comparing at once
        // would pass before they could pull the focus back.
        QTest::qWait(1200);
        QCOMPARE(QApplication::focusWidget(), moved);
    }

    // While a conversion runs the disabled buttons keep the focus where it was, so that a screen
    // reader hears no focus moves but the result.
    void the_focus_does_not_move_during_a_conversion() {
        QApplication::setActiveWindow(&window());
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        choose(plan_file());
        convert_with_note("Zeile 2: leere Id.");
        auto* convert_button = part<QPushButton>(window(), "convert_button");
        QCOMPARE(QApplication::focusWidget(), convert_button);
        int moves = 0;
        // Connected after the first conversion, so only focus changes of the second one are
        // counted.
        const QMetaObject::Connection counting = connect(qApp, &QApplication::focusChanged, [&moves] { ++moves; });
        QTest::keyClick(convert_button, Qt::Key_Return);
        // Ends the counting before moves goes out of scope, as qApp lives longer than this test.
        disconnect(counting);
        QCOMPARE(conversions_, 2);
        // A count of moves also catches a focus that left and came back, which comparing the
        // focused widget before and after would miss.
        QCOMPARE(moves, 0);
        QCOMPARE(QApplication::focusWidget(), convert_button);
    }

#ifndef Q_OS_WIN
    void ctrl_q_and_ctrl_w_close_the_window_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Ctrl+Q") << int(Qt::Key_Q);
        QTest::newRow("Ctrl+W") << int(Qt::Key_W);
    }
    void ctrl_q_and_ctrl_w_close_the_window() {
        QFETCH(int, key);
        QApplication::setActiveWindow(&window());
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::ControlModifier);
        // Closing hides the window but does not delete it, so it can still be asked; cleanup()
        // deletes it.
        QVERIFY(!window().isVisible());
    }
#endif

    void application_look_and_language() {
        QCOMPARE(QApplication::style()->name(), QStringLiteral("fusion"));
#ifdef Q_OS_WIN
        // The Windows program carries Qt's German texts in itself.
        QVERIFY(QFileInfo::exists(QStringLiteral(":/kalvero/translations/qtbase_de.qm")));
#else
        // Elsewhere the texts come from the Qt installation. Without its German file the
        // comparisons below would say nothing about the program, so the test is skipped.
        if (!QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_de.qm"))) {
            QSKIP("Qt's German translations are not installed");
        }
#endif
        // Looked up by context and exact source text, the ampersand included. The three contexts
        // stand for button texts, the file dialog and the menu of a text field.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
        QCOMPARE(QCoreApplication::translate("QFileDialog", "&Open"), QStringLiteral("&Öffnen"));
        QCOMPARE(QCoreApplication::translate("QLineEdit", "&Copy"), QStringLiteral("&Kopieren"));
    }
};

// Creates the QApplication that initTestCase() finds in qApp and that widgets need, then runs the
// test functions in the order they are declared.
QTEST_MAIN(WindowActionsTest)
#include "window_actions_test.moc"
