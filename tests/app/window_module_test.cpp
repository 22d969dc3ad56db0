// The window as a module of its own: a command-line run loads no Qt library (seen in the loader's
// own report), opening the window loads the module beside the real executable, and a missing or
// broken module ends in a FEHLER line with status 1.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/support/qt_process.h"

namespace {

using kalvero::testing::QtRun;
using kalvero::testing::run_program;

/// The libraries the loader reported as initialised (LD_DEBUG=libs: "calling init: /path/lib.so").
QStringList initialised_libraries(const QString& report) {
    // A report line such as "  4711: calling init: /usr/lib/libQt6Core.so.6" yields
    // "libQt6Core.so.6". The folder is dropped so that the tests do not depend on where the
    // libraries are installed.
    QStringList libraries;
    for (const QString& line : report.split(QLatin1Char('\n'))) {
        const qsizetype at = line.indexOf(QStringLiteral("calling init: "));
        // 14 is the length of "calling init: ", so mid() starts at the path.
        if (at >= 0) libraries << QFileInfo(line.mid(at + 14).trimmed()).fileName();
    }
    return libraries;
}

// Matches by part of the name, so libQt6Core.so.6 and libQt6Widgets.so.6 are both found whatever
// their version.
QStringList qt_libraries(const QStringList& libraries) { return libraries.filter(QStringLiteral("libQt")); }

/// The program's own lines, without the loader's report.
QStringList program_lines(const QString& err) {
    QStringList lines;
    for (const QString& line : err.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The loader starts its lines with the process number, padded with blanks, and a colon, as
        // in "  4711:". A line of the program that began with digits and a colon would be dropped
        // too.
        if (!line.contains(QRegularExpression(QStringLiteral("^\\s*\\d+:")))) lines << line;
    }
    return lines;
}

// QFile::copy refuses to overwrite, hence the removal first; its result is ignored because usually
// there is nothing to remove. The copy keeps the permissions, so a copied program can still be
// started.
void copy(const QString& from, const QString& to) {
    QFile::remove(to);
    if (!QFile::copy(from, to)) qFatal("cannot copy %s", qPrintable(from));
}

}  // namespace

// QTest calls the slot ending in _data first and then runs its namesake once per row, where QFETCH
// reads the columns by name. Column names and types must therefore agree in both slots. The
// KALVERO_ names in capitals are macros set outside this source.
class WindowModuleTest : public QObject {
    Q_OBJECT

    const QString program_ = QStringLiteral(KALVERO_EXECUTABLE);

private slots:
    // The failing calls are rows as well, since help and error paths must do without Qt just like
    // a conversion.
    void command_line_loads_no_qt_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::newRow("conversion of the example") << QStringList{QStringLiteral("plan.csv")} << 0;
        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0;
        QTest::newRow("wrong call") << QStringList{QStringLiteral("--kalvero")} << 2;
        QTest::newRow("missing input") << QStringList{QStringLiteral("fehlt.csv")} << 1;
    }
    void command_line_loads_no_qt() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        // A new folder per row, removed with its contents when the slot returns.
        QTemporaryDir dir;
        copy(QStringLiteral(KALVERO_EXAMPLE), dir.filePath(QStringLiteral("plan.csv")));
        // LD_DEBUG=libs makes the loader write its report to standard error, where it mixes with
        // the program's own lines.
        const QtRun result = run_program(program_, args, dir.path(), {QStringLiteral("LD_DEBUG=libs")});
        QCOMPARE(result.status, status);
        const QStringList libraries = initialised_libraries(result.err);
        // The report is there (the C library is always initialised) and names no Qt library.
        QVERIFY2(libraries.contains(QStringLiteral("libc.so.6")), qPrintable(result.err.left(2000)));
        QCOMPARE(qt_libraries(libraries), QStringList());
        // The module's name need not contain "libQt", so the filter above could miss it.
        QVERIFY(!libraries.contains(QStringLiteral(KALVERO_WINDOW_MODULE_NAME)));
    }

    void window_loads_the_module_beside_the_real_executable_data() {
        QTest::addColumn<bool>("through_a_link");
        QTest::newRow("started directly") << false;
        QTest::newRow("started through a link in another folder") << true;
    }
    void window_loads_the_module_beside_the_real_executable() {
        QFETCH(bool, through_a_link);
        QTemporaryDir dir;
        QString program = program_;
        // The link's folder holds no module. A program that searched beside the link instead of
        // beside the file it points to would not find one.
        if (through_a_link) {
            program = dir.filePath(QStringLiteral("kalvero-konverter"));
            QVERIFY(QFile::link(program_, program));
        }
        // A platform that does not exist: Qt is loaded and refuses, and the program ends.
        const QtRun result = run_program(program, {}, dir.path(),
                                         {QStringLiteral("LD_DEBUG=libs"), QStringLiteral("QT_QPA_PLATFORM=kalvero")});
        // A missing module also ends with status 1, so the status alone proves little; the library
        // names below show that the module was really loaded.
        QCOMPARE(result.status, 1);
        const QStringList libraries = initialised_libraries(result.err);
        QVERIFY2(libraries.contains(QStringLiteral(KALVERO_WINDOW_MODULE_NAME)), qPrintable(result.err.right(3000)));
        QVERIFY(libraries.contains(QStringLiteral("libQt6Widgets.so.6")));
        const QStringList lines = program_lines(result.err);
        QVERIFY(!lines.isEmpty());
        // The last line is taken because Qt may print its own messages about the platform before
        // the program reports the failure.
        QVERIFY2(lines.last().startsWith(QStringLiteral("FEHLER: Das Fenster kann nicht geöffnet werden, weil keine")),
                 qPrintable(lines.last()));
    }

    // An empty module name means that no file is put there, "garbage" stands for a file that is no
    // library, and other values are the path of a library to copy. The rows fail at successive
    // stages: finding the file, loading it, looking up its entry.
    void missing_or_broken_module_data() {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("reason");
        // The reasons in German: the loader's own texts ("No such file", "invalid ELF header") are English.
        QTest::newRow("missing") << QString() << QStringLiteral("(die Datei fehlt)");
        QTest::newRow("not a library") << QStringLiteral("garbage")
                                       << QStringLiteral(
                                              "(es ist beschädigt, oder eine Bibliothek, die es braucht, "
                                              "fehlt oder passt nicht zu diesem System)");
        QTest::newRow("without the entry")
            << QStringLiteral(KALVERO_MODULE_WITHOUT_ENTRY) << QStringLiteral("Einstieg kalvero_window_main fehlt");
    }
    void missing_or_broken_module() {
        QFETCH(QString, module);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("kalvero-konverter"));
        // Copied and not linked: through a link the program would find the intact module beside
        // the real executable.
        copy(program_, program);
        const QString module_path = dir.filePath(QStringLiteral(KALVERO_WINDOW_MODULE_NAME));
        if (module == QStringLiteral("garbage")) {
            // The inner scope closes the file, and so writes its buffer out, before the program
            // starts.
            QFile file(module_path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // An ELF file must begin with its magic number, so 512 times "x" is refused by the
            // loader.
            file.write(QByteArray(512, 'x'));
        } else if (!module.isEmpty()) {
            copy(module, module_path);
        }
        // The offscreen platform needs no display, so a missing display cannot be the cause of the
        // failure.
        const QtRun result = run_program(program, {}, dir.path(), {QStringLiteral("QT_QPA_PLATFORM=offscreen")});
        QCOMPARE(result.status, 1);
        QCOMPARE(result.out, QString());
        const QStringList lines = result.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Exactly one line: the loader's own text must not appear beside the FEHLER line.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(QStringLiteral("FEHLER: Das Fenster kann nicht geöffnet werden, weil das "
                                                    "Fenstermodul „") +
                                     module_path + QStringLiteral("“ fehlt oder nicht geladen werden kann (")),
                 qPrintable(lines[0]));
        QVERIFY2(lines[0].contains(reason), qPrintable(lines[0]));
        QVERIFY(lines[0].endsWith(QStringLiteral("zum Beispiel: kalvero-konverter plan.csv")));

        // The command line works without the module.
        for (const char* mapping : {"Fach_Mapping.csv", "GOS_Tutorien_Mapping.csv"}) {
            // The folder serves both as the copied program's home and as the working folder, so
            // the mappings lie in both places at once.
            copy(QStringLiteral(KALVERO_CONFIG_DIR "/") + QLatin1String(mapping), dir.filePath(QLatin1String(mapping)));
        }
        copy(QStringLiteral(KALVERO_EXAMPLE), dir.filePath(QStringLiteral("plan.csv")));
        // In the two broken rows the faulty module still lies beside the program, so this also
        // shows that a conversion is not disturbed by it.
        const QtRun conversion = run_program(program, {QStringLiteral("plan.csv")}, dir.path());
        QCOMPARE(conversion.status, 0);
        QVERIFY(conversion.out.startsWith(QStringLiteral("OK: ")));
    }
};

// The test needs no display of its own, as windows are a matter for the programs it starts.
QTEST_GUILESS_MAIN(WindowModuleTest)
#include "engine/files/program_folder.h"
#include "window_module_test.moc"
