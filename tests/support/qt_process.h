#pragma once

// The built program started through QProcess, for the tests that need Qt's view of a start (no
// display, the window module).

#include <QString>
#include <QStringList>

namespace kalvero::test {

struct QtRun {
    int status = -1;  // exit status, or -1 when the program did not end normally within a minute
    QString out;
    QString err;
};

/// Runs `program` in `folder` (the current folder when empty) without any display or loader settings
/// of the caller (DISPLAY, WAYLAND_DISPLAY, XDG_SESSION_TYPE, QT_QPA_PLATFORM, LD_DEBUG,
/// LD_LIBRARY_PATH), then with `settings` ("NAME=value") added.
QtRun run_program(const QString& program, const QStringList& args, const QString& folder = {},
                  const QStringList& settings = {});

}  // namespace kalvero::test
