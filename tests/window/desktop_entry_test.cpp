// The window and its launcher entry belong together: docks and task bars match a window to the entry
// by the application id (Wayland) or by the window class (X11), and show a second, generic icon when
// neither matches.

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMap>
#include <QtTest>

#include "window/converter_window.h"

namespace {

/// The keys of the [Desktop Entry] group of a desktop file.
QMap<QString, QString> desktop_entry_keys(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QMap<QString, QString> keys;
    bool in_entry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            in_entry = line == QStringLiteral("[Desktop Entry]");
        } else if (in_entry && line.contains(QLatin1Char('='))) {
            const auto split = line.indexOf(QLatin1Char('='));
            keys.insert(line.left(split), line.mid(split + 1));
        }
    }
    return keys;
}

}  // namespace

class DesktopEntryTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { kalvero::prepare_application(*qApp); }

    void application_id_is_the_desktop_entry_id() {
        const QFileInfo entry(QStringLiteral(KALVERO_DESKTOP_ENTRY));
        QVERIFY2(entry.exists(), qPrintable(entry.filePath()));
        QCOMPARE(entry.suffix(), QStringLiteral("desktop"));
        QCOMPARE(QGuiApplication::desktopFileName(), entry.completeBaseName());
    }

    void entry_names_the_window_class_and_the_icon() {
        const QMap<QString, QString> keys = desktop_entry_keys(QStringLiteral(KALVERO_DESKTOP_ENTRY));
        QVERIFY(!keys.isEmpty());
        // On X11 Qt names the window's class after the program file that was started.
        QCOMPARE(keys.value(QStringLiteral("StartupWMClass")), QStringLiteral(KALVERO_PROGRAM_NAME));
        QCOMPARE(keys.value(QStringLiteral("Exec")).section(QLatin1Char(' '), 0, 0),
                 QStringLiteral(KALVERO_PROGRAM_NAME));
        QCOMPARE(keys.value(QStringLiteral("Icon")), QGuiApplication::desktopFileName());
    }
};

QTEST_MAIN(DesktopEntryTest)
#include "desktop_entry_test.moc"
