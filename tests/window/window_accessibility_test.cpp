// What the window tells a screen reader, through Qt's accessibility interface: the names, roles and
// descriptions of its parts in every state, and the notification that carries a result.

#include <QAccessible>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <stdexcept>

#include "tests/support/window.h"

using namespace window_test;

namespace {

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

}  // namespace

class WindowAccessibilityTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    FakeDialogs dialogs_;
    kalvero::ConversionResult next_result_;
    bool fail_ = false;
    std::unique_ptr<kalvero::ConverterWindow> window_;
    std::unique_ptr<ShownTexts> shown_;

    kalvero::ConverterWindow& window() { return *window_; }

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
        options.convert = [this](const std::filesystem::path&, const std::filesystem::path&) {
            if (fail_) throw std::runtime_error("Fach_Mapping.csv fehlt.");
            return next_result_;
        };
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
        QCOMPARE(description_of(window(), "choose_button"), QStringLiteral("Tastenkürzel: Strg+O"));
        QCOMPARE(accessible(window(), "convert_button")->role(), QAccessible::Button);
        QCOMPARE(name_of(window(), "convert_button"), QStringLiteral("Jetzt konvertieren"));
        QCOMPARE(description_of(window(), "convert_button"), QStringLiteral("Tastenkürzel: Strg+Eingabe"));
        QCOMPARE(accessible(window(), "warning_label")->role(), QAccessible::EditableText);
        QCOMPARE(name_of(window(), "warning_label"), QStringLiteral("Prüfhinweise"));
    }

    // Each line is read as it is shown, and its description says what it is in that state; the dash
    // of a missing output name is read as words.
    void lines_in_every_state_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("descriptions");
        // file line, detail line, output line, status line
        QTest::newRow("no file yet") << "start"
                                     << QStringList{"Noch keine Datei ausgewählt",
                                                    "WinStupas-CSV auswählen, um zu beginnen.",
                                                    "Noch keine Ausgabedatei", "Bereit"}
                                     << QStringList{"", "Hinweis", "", "Status"};
        QTest::newRow("file ready") << "ready"
                                    << QStringList{"plan.csv", "3 Datensätze · utf-8", "plan_SPH.csv",
                                                   "Datei geprüft – bereit zur Konvertierung"}
                                    << QStringList{"Gewählte WinStupas-Datei", "Datensätze und Kodierung",
                                                   "Name der Schulportal-Datei", "Status"};
        QTest::newRow("converted") << "converted"
                                   << QStringList{"plan.csv", "3 Datensätze · utf-8", "plan_SPH.csv",
                                                  "Fertig – 3 Datensätze erfolgreich konvertiert"}
                                   << QStringList{"Gewählte WinStupas-Datei", "Datensätze und Kodierung",
                                                  "Name der Schulportal-Datei", "Status"};
        QTest::newRow("refused after a file was ready")
            << "refused"
            << QStringList{"Keine gültige WinStupas-Datei", "Bitte eine andere CSV-Datei auswählen.",
                           "Noch keine Ausgabedatei", "Datei konnte nicht verwendet werden"}
            << QStringList{"", "Hinweis", "", "Status"};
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
            QCOMPARE(accessible(window(), lines[i])->role(), QAccessible::StaticText);
            QCOMPARE(name_of(window(), lines[i]), names[i]);
            QCOMPARE(description_of(window(), lines[i]), descriptions[i]);
            // A line whose name is not its text says a dash in words.
            if (name_of(window(), lines[i]) != text_of(window(), lines[i]))
                QCOMPARE(text_of(window(), lines[i]), QStringLiteral("–"));
        }
        // With a file ready the convert button's description names it: said when the focus comes there.
        QCOMPARE(description_of(window(), "convert_button"),
                 state == QStringLiteral("ready") || state == QStringLiteral("converted")
                     ? QStringLiteral("Datei plan.csv, 3 Datensätze · utf-8, Ausgabe plan_SPH.csv. "
                                      "Tastenkürzel: Strg+Eingabe")
                     : QStringLiteral("Tastenkürzel: Strg+Eingabe"));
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
    // line and where the notes are; so does the running state.
    void the_end_of_a_conversion_is_announced_data() {
        QTest::addColumn<int>("warnings");
        QTest::addColumn<QString>("said");
        QTest::newRow("no warnings") << 0 << "Fertig – 1.234 Datensätze erfolgreich konvertiert. Keine Warnungen.";
        QTest::newRow("two warnings") << 2
                                      << "Fertig – 1.234 Datensätze · 2 Warnungen. Die Prüfhinweise sind mit der "
                                         "Tabulatortaste erreichbar und zeilenweise mit den Pfeiltasten zu lesen.";
    }
    void the_end_of_a_conversion_is_announced() {
        QFETCH(int, warnings);
        QFETCH(QString, said);
        choose(QStringLiteral("plan.csv"), timetable(3));
        QVERIFY(notifications().isEmpty());
        next_result_ = {1234, {}};
        for (int i = 0; i < warnings; ++i) next_result_.warnings.push_back("Zeile 2: leere Id.");
        window().convert();
        QCOMPARE(notifications(), (QStringList{QStringLiteral("Konvertierung läuft …"), said}));
        // The announcer is nothing to see and nothing to reach with the keyboard.
        QWidget* announcer = part(window(), "announcer");
        QCOMPARE(announcer->size(), QSize(0, 0));
        QCOMPARE(announcer->focusPolicy(), Qt::NoFocus);

        // The same result again is said again.
        window().convert();
        QCOMPARE(notifications(), (QStringList{QStringLiteral("Konvertierung läuft …"), said}));
    }

    void a_failed_conversion_is_announced_besides_its_box() {
        choose(QStringLiteral("plan.csv"), timetable(3));
        fail_ = true;
        window().convert();
        QCOMPARE(notifications(), (QStringList{QStringLiteral("Konvertierung läuft …"),
                                               QStringLiteral("Konvertierung fehlgeschlagen")}));
        QCOMPARE(dialogs_.errors.size(), 1);
    }
};

QTEST_MAIN(WindowAccessibilityTest)
#include "window_accessibility_test.moc"
