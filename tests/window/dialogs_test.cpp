// The error and warning boxes of the Qt dialogs: title, icon, one OK button, and the message
// exactly as the conversion or the file check wrote it, also where it looks like markup.

#include <QAbstractButton>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTreeView>
#include <QtTest>

#include "window/dialogs.h"

// Checks the boxes and the file dialog as built by the make_ functions. The message boxes are only
// inspected and the file dialog is opened with show(), not exec(), so no test waits for a click.
class DialogsTest : public QObject {
    Q_OBJECT

private slots:
    // Each message holds something that rich text would alter: tags would turn into formatting, an
    // entity into its character, and empty lines would collapse. The last row has none of these
    // and covers the warning icon. The icon travels as an int and is cast back in the test.
    void message_box_shows_the_message_as_written_data() {
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::newRow("lesson number that looks like a tag")
            << int(QMessageBox::Critical) << QStringLiteral("Konvertierung fehlgeschlagen")
            << QStringLiteral("Zeile 2: Unbekannte Stundennummer: '<b>16</b>'");
        QTest::newRow("file name with a tag")
            << int(QMessageBox::Critical) << QStringLiteral("Falsche Datei")
            << QStringLiteral("Die Datei „/home/plan/<i>Stundenplan</i>.csv“ wurde nicht gefunden.");
        QTest::newRow("escaped angle bracket") << int(QMessageBox::Critical) << QStringLiteral("Falsche Datei")
                                               << QStringLiteral("Die Datei „a&lt;b.csv“ wurde nicht gefunden.");
        QTest::newRow("header check with an empty line")
            << int(QMessageBox::Critical) << QStringLiteral("Falsche Datei")
            << QStringLiteral(
                   "Diese Datei ist bereits eine Schulportal-CSV.\n\n"
                   "Bitte die ursprüngliche WinStupas-CSV auswählen.");
        QTest::newRow("refusal with what the file is")
            << int(QMessageBox::Critical) << QStringLiteral("Falsche Datei")
            << QStringLiteral(
                   "Die ausgewählte Datei ist keine passende WinStupas-CSV.\n\n"
                   "Es wurde kein Lehrkraft-Kürzelfeld des WinStupas-Exports gefunden.\n\n"
                   "Die Datei ist durch Kommas getrennt, nicht durch Semikolons, wie es Tabellenprogramme beim "
                   "Speichern als CSV oft tun. Bitte den Stundenplan erneut aus WinStupas exportieren und die Datei "
                   "so verwenden, wie WinStupas sie speichert.");
        QTest::newRow("no file chosen") << int(QMessageBox::Warning) << QStringLiteral("Keine Datei")
                                        << QStringLiteral("Bitte zuerst eine WinStupas-CSV auswählen.");
    }
    void message_box_shows_the_message_as_written() {
        QFETCH(int, icon);
        QFETCH(QString, title);
        QFETCH(QString, message);
        // Declared before the box, so it is destroyed after it. The other way round the parent
        // would delete its child box, and the unique_ptr would delete it a second time.
        QWidget parent;
        const std::unique_ptr<QMessageBox> box =
            kalvero::make_message_box(&parent, QMessageBox::Icon(icon), title, message);

        QCOMPARE(box->parentWidget(), &parent);
        QCOMPARE(box->windowTitle(), title);
        QCOMPARE(int(box->icon()), icon);
        QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box->text(), message);
        // text() returns the string as it was set, whatever is drawn, so the format needs a check
        // of its own. With Qt's default, AutoText, a message containing tags could be shown as
        // rich text.
        QCOMPARE(box->textFormat(), Qt::PlainText);
        // The label that shows the message takes it as plain text too.
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        // The label is found by the object name Qt gives it internally. A failed QVERIFY leaves
        // the test here, before the pointer is used.
        QVERIFY(label != nullptr);
        QCOMPARE(label->text(), message);
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    void file_dialog_shows_german_columns_wide_enough() {
#ifdef Q_OS_WIN
        QSKIP("Windows shows its own file dialog; the German columns belong to Qt's dialog on Linux");
#endif
        // The folder is removed when the test ends. It is declared before the dialog and so
        // outlives it.
        QTemporaryDir dir;
        const QString long_name = QStringLiteral("Stundenplan_Gesamtschule_Schuljahr_2026-27_zweites_Halbjahr.csv");
        // A fixed time makes the text of the date column predictable; single-digit day, month and
        // hour show that zeros are padded.
        const QDateTime modified(QDate(2026, 3, 2), QTime(7, 45));
        for (const auto& [name, size] : {std::pair{long_name, 1234}, std::pair{QStringLiteral("a.csv"), 1},
                                         std::pair{QStringLiteral("b.csv"), 12}})
            write_file(dir.filePath(name), size, modified);
        const std::unique_ptr<QFileDialog> dialog =
            kalvero::make_file_dialog(nullptr, QStringLiteral("WinStupas-CSV auswählen"),
                                      {{QStringLiteral("Alle Dateien"), {QStringLiteral("*.*")}}}, dir.path());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("WinStupas-CSV auswählen"));
        // Canonical paths are compared because the temporary folder may be reached through a
        // symbolic link.
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        // Qt's own dialog contains this tree under this object name; a native dialog would have no
        // such widget.
        auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        QVERIFY(view != nullptr);
        // The file model reads the folder in the background, so the count is polled until the
        // three files have arrived.
        QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), 3);
        // The delegate turns the model's values into German text, so the cells are read through it
        // and not from the model.
        auto* columns = dynamic_cast<kalvero::GermanFileColumns*>(view->itemDelegate());
        QVERIFY(columns != nullptr);

        // Finds the row by file name, so the sort order does not matter. A missing file yields
        // "(fehlt)", which then shows up in the failed comparison.
        const auto cell = [&](const QString& name, int column) {
            for (int row = 0; row < 3; ++row) {
                const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
                if (index.data().toString() == name) return columns->cell_text(index.siblingAtColumn(column));
            }
            return QStringLiteral("(fehlt)");
        };
        QCOMPARE(cell(QStringLiteral("a.csv"), 1), QStringLiteral("1 Byte"));
        QCOMPARE(cell(QStringLiteral("b.csv"), 1), QStringLiteral("12 Bytes"));
        // 1234 / 1024 is about 1.205, shown with one decimal and a German comma.
        QCOMPARE(cell(long_name, 1), QStringLiteral("1,2 KiB"));
        QCOMPARE(cell(long_name, 3), QStringLiteral("02.03.26 07:45"));

        // Every column is as wide as its widest cell, the long name included, within the view.
        QTRY_VERIFY(view->header()->sectionSize(1) > 0);
        check_columns_fit(view);
    }

private:
    static void write_file(const QString& path, int size, const QDateTime& modified) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
        // Buffered bytes must reach the file before the time is set; a later write on closing
        // would replace it with the current time.
        file.flush();
        file.setFileTime(modified, QFileDevice::FileModificationTime);
    }

    // QVERIFY returns only from the function it stands in, so a failure here ends this helper
    // while the test is still recorded as failed.
    static void check_columns_fit(const QTreeView* view) {
        QHeaderView* header = view->header();
        // sizeHintForColumn is public in QAbstractItemView but protected in QTreeView. The call is
        // virtual, so the tree's own version still runs.
        const QAbstractItemView* cells = view;
        int total = 0;
        for (int column = 0; column < header->count(); ++column) {
            // A hidden section has size 0 and would fail the comparison with its size hint.
            if (header->isSectionHidden(column)) continue;
            QVERIFY2(header->sectionSize(column) >= cells->sizeHintForColumn(column),
                     qPrintable(QStringLiteral("column %1: %2 < %3")
                                    .arg(column)
                                    .arg(header->sectionSize(column))
                                    .arg(cells->sizeHintForColumn(column))));
            total += header->sectionSize(column);
        }
        // Together the columns must not exceed the visible width, or the user would have to scroll
        // sideways.
        QVERIFY(total <= view->viewport()->width());
    }
};

// Creates the QApplication that widgets need before any of them is built.
QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
