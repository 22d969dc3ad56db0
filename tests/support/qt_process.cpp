/*
 * Runs a program through QProcess in an adjusted copy of the caller's environment and returns its
 * exit code and outputs, or a default result when it fails to start, crashes or exceeds a minute.
 */
#include "tests/support/qt_process.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace kalvero::test {

QtRun run_program(const QString& program, const QStringList& args, const QString& folder, const QStringList& settings) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM", "LD_DEBUG", "LD_LIBRARY_PATH"}) {
        environment.remove(QString::fromLatin1(name));
    }
    for (const QString& setting : settings) {
        // Only the first equals sign splits: "A=b=c" sets A to "b=c".
        environment.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.start(program, args);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

}  // namespace kalvero::test
