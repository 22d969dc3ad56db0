// The error and warning boxes of the Qt dialogs: title, icon, one OK button, and the message
// exactly as the conversion or the file check wrote it, also where it looks like markup.

#include <QAbstractButton>
#include <QLabel>
#include <QTextDocument>
#include <QtTest>

#include "window/dialogs.h"

class DialogsTest : public QObject {
    Q_OBJECT

private slots:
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
        QTest::newRow("no file chosen") << int(QMessageBox::Warning) << QStringLiteral("Keine Datei")
                                        << QStringLiteral("Bitte zuerst eine WinStupas-CSV auswählen.");
    }
    void message_box_shows_the_message_as_written() {
        QFETCH(int, icon);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QWidget parent;
        const std::unique_ptr<QMessageBox> box =
            kalvero::make_message_box(&parent, QMessageBox::Icon(icon), title, message);

        QCOMPARE(box->parentWidget(), &parent);
        QCOMPARE(box->windowTitle(), title);
        QCOMPARE(int(box->icon()), icon);
        QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box->text(), message);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        // The label that shows the message takes it as plain text too.
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label != nullptr);
        QCOMPARE(label->text(), message);
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }
};

QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
