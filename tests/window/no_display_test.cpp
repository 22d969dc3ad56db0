// The program started without an input file where no window can be opened: a FEHLER line that
// points to the command line, status 1, and no crash. Where the program itself can tell that no
// display answers, it says so before Qt starts, so Qt's own complaints never appear.

#include <QtTest>

#include "tests/support/qt_process.h"

class NoDisplayTest : public QObject {
    Q_OBJECT

private slots:
    void refuses_without_a_window_data() {
        QTest::addColumn<QStringList>("settings");
        QTest::addColumn<bool>("told_before_qt");
        QTest::newRow("no display at all") << QStringList() << true;
        QTest::newRow("X display that does not answer") << QStringList{"DISPLAY=:87"} << true;
        QTest::newRow("Wayland display without a Wayland server")
            << QStringList{"WAYLAND_DISPLAY=kalvero-none-0"} << false;
        QTest::newRow("platform plugin missing") << QStringList{"QT_QPA_PLATFORM=kalvero-none"} << false;
    }
    void refuses_without_a_window() {
        QFETCH(QStringList, settings);
        QFETCH(bool, told_before_qt);
        const kalvero::test::QtRun result =
            kalvero::test::run_program(QStringLiteral(KALVERO_EXECUTABLE), {}, {}, settings);

        QCOMPARE(result.status, 1);
        QCOMPARE(result.out, QString());
        const QString& error = result.err;
        const QStringList lines = error.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(!lines.isEmpty() && lines.last().startsWith(QStringLiteral("FEHLER: ")), qPrintable(error));
        QVERIFY2(lines.last().contains(QStringLiteral("kalvero-konverter plan.csv")), qPrintable(error));
        QVERIFY2(lines.last().contains(QStringLiteral("keine grafische Oberfläche erreichbar")), qPrintable(error));
        // The probe answered: Qt was not asked to connect, so the FEHLER line stands alone.
        if (told_before_qt) QCOMPARE(lines.size(), 1);
    }
};

QTEST_GUILESS_MAIN(NoDisplayTest)
#include "no_display_test.moc"
