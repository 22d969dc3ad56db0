// What the window tells a screen reader, through Qt's accessibility interface: the names, roles and
// descriptions of its parts in every state, and the notification that carries a result.

#include <QAccessible>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <stdexcept>

#include "tests/support/window.h"

using namespace window_test;

namespace {

#ifdef Q_OS_WIN
const QString CHOOSE_DESCRIPTION = QStringLiteral("Tastenkürzel Strg+O");
const QString WINDOW_DESCRIPTION =
    QStringLiteral("Tastenkürzel Strg+O wählt eine Datei, Strg+Eingabe konvertiert, Alt+F4 schließt das Fenster.");
#else
const QString CHOOSE_DESCRIPTION = QStringLiteral("Tastenkürzel Strg+O. Strg+Q schließt das Fenster.");
const QString WINDOW_DESCRIPTION = QStringLiteral(
    "Tastenkürzel Strg+O wählt eine Datei, Strg+Eingabe konvertiert, Strg+Q oder Strg+W schließt das Fenster.");
#endif

QAccessibleInterface* accessible(QWidget& window, const char* name) {
    return QAccessible::queryAccessibleInterface(part(window, name));
}

QString name_of(QWidget& window, const char* name) { return accessible(window, name)->text(QAccessible::Name); }

QString description_of(QWidget& window, const char* name) {
    return accessible(window, name)->text(QAccessible::Description);
}

/// Every name and description in the accessible tree below `root`, in tree order.
void collect_texts(QAccessibleInterface* root, QStringList& texts) {
    if (root->state().invisible) return;
    texts << root->text(QAccessible::Name) << root->text(QAccessible::Description);
    for (int i = 0; i < root->childCount(); ++i) collect_texts(root->child(i), texts);
}

/// The texts of a notification each time it appears: what a screen reader says then.
class ShownTexts : public QObject {
public:
    QStringList texts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            QAccessibleInterface* notification = QAccessible::queryAccessibleInterface(watched);
            if (notification->role() == QAccessible::Notification) texts << notification->text(QAccessible::Name);
        }
        return QObject::eventFilter(watched, event);
    }
};

/// A screen reader in the test: it hears that a notification appeared and asks for its name a
/// moment later from the event loop, as a reader on the accessibility bus does.
class Reader : public QObject {
public:
    QStringList heard;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show &&
            QAccessible::queryAccessibleInterface(watched)->role() == QAccessible::Notification) {
            QTimer::singleShot(1, this, [this, source = QPointer<QObject>(watched)] {
                if (source != nullptr) heard << QAccessible::queryAccessibleInterface(source)->text(QAccessible::Name);
            });
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

class WindowAccessibilityTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    FakeDialogs dialogs_;
    kalvero::ConversionResult next_result_;
    bool fail_ = false;
    /// The conversion writes its output file, as the real one does.
    bool write_on_convert_ = false;
    /// Runs as the conversion starts.
    std::function<void()> run_hook_;
    /// A screen reader listens (Reader).
    bool reader_listening_ = false;
    std::unique_ptr<kalvero::ConverterWindow> window_;
    std::unique_ptr<ShownTexts> shown_;

    kalvero::ConverterWindow& window() { return *window_; }

    /// The name of the folder the files are in, as said aloud.
    QString folder() const { return QDir(dir_.path()).dirName(); }

    void choose(const QString& name, const std::string& bytes) {
        dialogs_.answers.push_back(write_file(QDir(dir_.path()), name, bytes));
        window().choose_input();
    }

private slots:
    void initTestCase() { kalvero::prepare_application(*qApp); }

    void init() {
        dialogs_ = FakeDialogs();
        kalvero::ConverterWindow::Options options;
        fail_ = false;
        write_on_convert_ = false;
        run_hook_ = nullptr;
        reader_listening_ = false;
        options.convert = [this](const std::filesystem::path&, const std::filesystem::path& output) {
            if (run_hook_) run_hook_();
            if (fail_) throw std::runtime_error("Fach_Mapping.csv fehlt.");
            if (write_on_convert_) kalvero::test::write_file(output, "Stunde;Fach\r\n");
            return next_result_;
        };
        options.reader_listening = [this] { return reader_listening_; };
        window_ = std::make_unique<kalvero::ConverterWindow>(dialogs_, options);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        shown_ = std::make_unique<ShownTexts>();
        part(window(), "announcer")->installEventFilter(shown_.get());
    }

    QStringList notifications() {
        QStringList texts = shown_->texts;
        shown_->texts.clear();
        return texts;
    }

    void cleanup() {
        window_.reset();
        shown_.reset();
    }

    // A speech-input user says what a button shows: its name is its text, and the description names
    // the shortcut (which the tooltip shows only to the mouse).
    void buttons_are_named_by_their_text() {
        QCOMPARE(accessible(window(), "choose_button")->role(), QAccessible::Button);
        QCOMPARE(name_of(window(), "choose_button"), QStringLiteral("CSV auswählen …"));
        QCOMPARE(description_of(window(), "choose_button"), CHOOSE_DESCRIPTION);
        QCOMPARE(accessible(window(), "convert_button")->role(), QAccessible::Button);
        QCOMPARE(name_of(window(), "convert_button"), QStringLiteral("Jetzt konvertieren"));
        QCOMPARE(description_of(window(), "convert_button"), QStringLiteral("Tastenkürzel Strg+Eingabe"));
        QCOMPARE(accessible(window(), "warning_label")->role(), QAccessible::EditableText);
        QCOMPARE(name_of(window(), "warning_label"), QStringLiteral("Prüfhinweise"));
    }

    // Each line is read as it is shown, and its description says what it is in that state; the dash
    // of a missing output name is read as words. The status line is a status bar, which a screen
    // reader's command reads aloud, and says its text without the dash.
    void lines_in_every_state_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("descriptions");
        // file line, detail line, output line, status line; %1 is the folder's name
        QTest::newRow("no file yet") << "start"
                                     << QStringList{"Noch keine Datei ausgewählt",
                                                    "WinStupas-CSV auswählen, um zu beginnen.",
                                                    "Noch keine Ausgabedatei", "Bereit"}
                                     << QStringList{"", "Hinweis", "", ""};
        QTest::newRow("file ready") << "ready"
                                    << QStringList{"plan.csv", "3 Datensätze · utf-8", "plan_SPH.csv",
                                                   "Datei geprüft, bereit zur Konvertierung"}
                                    << QStringList{"Gewählte WinStupas-Datei", "Datensätze und Kodierung",
                                                   "Name der Schulportal-Datei im Ordner %1", ""};
        QTest::newRow("converted") << "converted"
                                   << QStringList{"plan.csv", "3 Datensätze · utf-8", "plan_SPH.csv",
                                                  "Fertig, 3 Datensätze erfolgreich konvertiert"}
                                   << QStringList{"Gewählte WinStupas-Datei", "Datensätze und Kodierung",
                                                  "Name der Schulportal-Datei im Ordner %1", ""};
        QTest::newRow("refused after a file was ready")
            << "refused"
            << QStringList{"Keine gültige WinStupas-Datei", "Bitte eine andere CSV-Datei auswählen.",
                           "Noch keine Ausgabedatei", "Datei konnte nicht verwendet werden"}
            << QStringList{"", "Hinweis", "", ""};
    }
    void lines_in_every_state() {
        QFETCH(QString, state);
        QFETCH(QStringList, names);
        QFETCH(QStringList, descriptions);
        if (state != QStringLiteral("start")) choose(QStringLiteral("plan.csv"), timetable(3));
        next_result_ = {3, {}};
        if (state == QStringLiteral("converted")) window().convert();
        if (state == QStringLiteral("refused")) choose(QStringLiteral("kaputt.csv"), "kein Stundenplan\r\n");
        const char* lines[] = {"file_var", "file_detail_var", "output_var", "status_label"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(accessible(window(), lines[i])->role(), i == 3 ? QAccessible::StatusBar : QAccessible::StaticText);
            QCOMPARE(name_of(window(), lines[i]), names[i]);
            QCOMPARE(description_of(window(), lines[i]), descriptions[i].replace(QStringLiteral("%1"), folder()));
        }
        // What a line shows where its name differs: the dash of no output, the status with its dash.
        QCOMPARE(text_of(window(), "output_var") == QStringLiteral("–"),
                 names[2] == QStringLiteral("Noch keine Ausgabedatei"));
        QCOMPARE(text_of(window(), "status_label").replace(QStringLiteral(" – "), QStringLiteral(", ")), names[3]);
        // With a file ready the convert button's description names it, its count and encoding, the
        // output and its folder: said when the focus comes there.
        QCOMPARE(description_of(window(), "convert_button"),
                 state == QStringLiteral("ready") || state == QStringLiteral("converted")
                     ? QStringLiteral("Datei plan.csv, 3 Datensätze, utf-8. Ausgabe plan_SPH.csv im Ordner %1. "
                                      "Tastenkürzel Strg+Eingabe")
                           .arg(folder())
                     : QStringLiteral("Tastenkürzel Strg+Eingabe"));
    }

    // Screen readers' own commands read the window's title and its status bar: they look for a frame
    // named by the title, and a status bar in it. The window names its shortcuts, closing included.
    void window_is_a_frame_with_a_status_bar() {
        QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(&window());
        QCOMPARE(frame->role(), QAccessible::Window);
        QCOMPARE(frame->text(QAccessible::Name), QStringLiteral("Kalvero Konverter"));
        QCOMPARE(frame->text(QAccessible::Description), WINDOW_DESCRIPTION);
        QAccessibleInterface* status = accessible(window(), "status_label");
        QCOMPARE(status->role(), QAccessible::StatusBar);
        QCOMPARE(status->text(QAccessible::Name), QStringLiteral("Bereit"));
        // The status bar is found in the frame's tree.
        QAccessibleInterface* up = status->parent();
        while (up != nullptr && up->object() != &window()) up = up->parent();
        QVERIFY(up != nullptr);
    }

    // The credit is read once as text (the footer) and the badge image once by a German name; the
    // badge panel itself is not named.
    void the_credit_is_read_once() {
        QStringList texts;
        collect_texts(QAccessible::queryAccessibleInterface(&window()), texts);
        QCOMPARE(texts.count(QStringLiteral("Coded by Tovask")), 1);
        QCOMPARE(name_of(window(), "badge_image"), QStringLiteral("Autorenzeichen"));
        QCOMPARE(name_of(window(), "badge_panel"), QString());
        QCOMPARE(name_of(window(), "footer_right"), QStringLiteral("Coded by Tovask"));
    }

    // The end of a conversion comes without a focus move: a notification appears with the status
    // line in words, where the file went and where the notes are; so does the running state.
    void the_end_of_a_conversion_is_announced_data() {
        QTest::addColumn<int>("warnings");
        QTest::addColumn<QString>("said");
        QTest::newRow("no warnings") << 0
                                     << "Fertig, 1.234 Datensätze erfolgreich konvertiert. Keine Warnungen. "
                                        "Gespeichert als plan_SPH.csv im Ordner %1.";
        QTest::newRow("one warning") << 1
                                     << "Fertig, 1.234 Datensätze, 1 Warnung. Gespeichert als plan_SPH.csv im "
                                        "Ordner %1. Die Prüfhinweise sind mit der Tabulatortaste erreichbar und "
                                        "zeilenweise mit den Pfeiltasten zu lesen.";
        QTest::newRow("two warnings") << 2
                                      << "Fertig, 1.234 Datensätze, 2 Warnungen. Gespeichert als plan_SPH.csv im "
                                         "Ordner %1. Die Prüfhinweise sind mit der Tabulatortaste erreichbar und "
                                         "zeilenweise mit den Pfeiltasten zu lesen.";
    }
    void the_end_of_a_conversion_is_announced() {
        QFETCH(int, warnings);
        QFETCH(QString, said);
        said = said.arg(folder());
        choose(QStringLiteral("plan.csv"), timetable(3));
        QVERIFY(notifications().isEmpty());
        next_result_ = {1234, {}};
        for (int i = 0; i < warnings; ++i) next_result_.warnings.push_back("Zeile 2: leere Id.");
        window().convert();
        QCOMPARE(notifications(), (QStringList{QStringLiteral("Konvertierung läuft"), said}));
        // The announcer is nothing to see and nothing to reach with the keyboard.
        QWidget* announcer = part(window(), "announcer");
        QCOMPARE(announcer->size(), QSize(0, 0));
        QCOMPARE(announcer->focusPolicy(), Qt::NoFocus);

        // The same result again is said again.
        window().convert();
        QCOMPARE(notifications(), (QStringList{QStringLiteral("Konvertierung läuft"), said}));
    }

    // The error box is an alert that a screen reader says with its message: the failure is said
    // there alone, not by a notification besides.
    void a_failed_conversion_is_said_by_its_box_alone() {
        choose(QStringLiteral("plan.csv"), timetable(3));
        fail_ = true;
        window().convert();
        QCOMPARE(notifications(), QStringList{QStringLiteral("Konvertierung läuft")});
        QCOMPARE(dialogs_.errors.size(), 1);
        QCOMPARE(dialogs_.errors.front().title, QStringLiteral("Konvertierung fehlgeschlagen"));
        QCOMPARE(name_of(window(), "status_label"), QStringLiteral("Konvertierung fehlgeschlagen"));
    }

    // An output file of that name already there is replaced: the convert button's description says
    // so before, the result says so after. The first conversion writes it, so the second replaces it.
    void replacing_an_existing_output_is_said() {
        next_result_ = {3, {}};
        write_on_convert_ = true;
        choose(QStringLiteral("plan.csv"), timetable(3));
        const QString before = QStringLiteral("Ausgabe plan_SPH.csv im Ordner %1. ").arg(folder());
        const QString replacing =
            QStringLiteral("Ausgabe plan_SPH.csv im Ordner %1, ersetzt die vorhandene Datei. ").arg(folder());
        QVERIFY(description_of(window(), "convert_button").contains(before));
        window().convert();
        QCOMPARE(notifications().last(), QStringLiteral("Fertig, 3 Datensätze erfolgreich konvertiert. Keine "
                                                        "Warnungen. Gespeichert als plan_SPH.csv im Ordner %1.")
                                             .arg(folder()));
        QVERIFY(description_of(window(), "convert_button").contains(replacing));
        window().convert();
        QCOMPARE(notifications().last(),
                 QStringLiteral("Fertig, 3 Datensätze erfolgreich konvertiert. Keine Warnungen. Gespeichert als "
                                "plan_SPH.csv im Ordner %1, die vorhandene Datei wurde ersetzt.")
                     .arg(folder()));

        // Chosen anew while the output is there: said at once.
        choose(QStringLiteral("plan.csv"), timetable(3));
        QVERIFY(description_of(window(), "convert_button").contains(replacing));
        // A folder of that name is no file that would be replaced.
        write_on_convert_ = false;
        QVERIFY(QFile::remove(QDir(dir_.path()).filePath(QStringLiteral("plan_SPH.csv"))));
        QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("plan_SPH.csv")));
        choose(QStringLiteral("plan.csv"), timetable(3));
        QVERIFY(description_of(window(), "convert_button").contains(before));
    }

    // What is built for screen readers says words, not the names of signs: no dash, middle dot,
    // bullet, ellipsis or colon in the announcements, the descriptions and the status bar, in every
    // step of a walk through the window.
    void spoken_texts_have_no_sign_words() {
        QStringList spoken;
        const auto listen = [&] {
            spoken << notifications() << name_of(window(), "status_label");
            for (const char* name : {"choose_button", "convert_button", "file_var", "file_detail_var", "output_var",
                                     "status_label", "warning_label"})
                spoken << description_of(window(), name);
            spoken << QAccessible::queryAccessibleInterface(&window())->text(QAccessible::Description);
        };
        listen();
        choose(QStringLiteral("plan.csv"), timetable(3));
        listen();
        next_result_ = {376, {}};
        for (int i = 0; i < 3; ++i) next_result_.warnings.push_back("Zeile 377: leere Id.");
        window().convert();
        listen();
        fail_ = true;
        window().convert();
        listen();
        choose(QStringLiteral("kaputt.csv"), "kein Stundenplan\r\n");
        listen();
        QVERIFY(spoken.contains(QStringLiteral("Fertig, 376 Datensätze, 3 Warnungen")));
        for (const QString& text : spoken) {
            for (const QString& sign : {QStringLiteral("–"), QStringLiteral("·"), QStringLiteral("•"),
                                        QStringLiteral("…"), QStringLiteral(":")})
                QVERIFY2(!text.contains(sign), qPrintable(text));
        }
    }

    // The notes are named after the file they belong to: after a refused file the notes of the file
    // before stay, and their name and tooltip still say whose they are; a new file clears both.
    void notes_say_whose_they_are() {
        auto* notes = part<QTextEdit>(window(), "warning_label");
        choose(QStringLiteral("plan.csv"), timetable(3));
        QCOMPARE(name_of(window(), "warning_label"), QStringLiteral("Prüfhinweise"));
        next_result_ = {3, {}};
        next_result_.warnings.push_back("Zeile 2: leere Id.");
        window().convert();
        QCOMPARE(name_of(window(), "warning_label"), QStringLiteral("Prüfhinweise zu plan.csv"));
        QCOMPARE(notes->toolTip(), QStringLiteral("Prüfhinweise zu plan.csv"));

        choose(QStringLiteral("kaputt.csv"), "kein Stundenplan\r\n");
        QCOMPARE(notes->toPlainText(), QStringLiteral("• Zeile 2: leere Id."));
        QCOMPARE(name_of(window(), "warning_label"), QStringLiteral("Prüfhinweise zu plan.csv"));
        QCOMPARE(notes->toolTip(), QStringLiteral("Prüfhinweise zu plan.csv"));

        choose(QStringLiteral("woche 12.csv"), timetable(2));
        QCOMPARE(notes->toPlainText(), QString());
        QCOMPARE(name_of(window(), "warning_label"), QStringLiteral("Prüfhinweise"));
        QCOMPARE(notes->toolTip(), QString());
        window().convert();
        QCOMPARE(name_of(window(), "warning_label"), QStringLiteral("Prüfhinweise zu woche 12.csv"));
    }

    // With a screen reader listening, the conversion starts only once the reader has asked what the
    // running notification says: afterwards the window cannot answer until the run has ended.
    void the_running_state_reaches_a_reader_before_the_run() {
        choose(QStringLiteral("plan.csv"), timetable(3));
        next_result_ = {3, {}};
        Reader reader;
        part(window(), "announcer")->installEventFilter(&reader);
        reader_listening_ = true;
        QStringList heard_before_run;
        run_hook_ = [&] { heard_before_run = reader.heard; };
        window().convert();
        QCOMPARE(heard_before_run, QStringList{QStringLiteral("Konvertierung läuft")});
        QTRY_COMPARE(reader.heard.size(), 2);
        QVERIFY(reader.heard.last().startsWith(QStringLiteral("Fertig, 3 Datensätze")));
    }
};

QTEST_MAIN(WindowAccessibilityTest)
#include "window_accessibility_test.moc"
