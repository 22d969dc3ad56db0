/*
 * Stands in for the user in window tests: dialogs return queued answers at once and record what
 * they were given, while the helpers write input files, build timetables and measure or draw
 * widgets.
 */
#include "tests/support/window.h"

#include <filesystem>
#include "engine/files/paths.h"

namespace window_test {

QString FakeDialogs::open_file(QWidget*, const QString& title, const QVector<kalvero::FileFilter>& filters,
                               const QString& folder) {
    ++file_dialogs;
    last_title = title;
    last_filters = filters;
    last_folder = folder;
    // Runs before the queue is read, so the callback can still add the answer for this very
    // dialog.
    if (during_dialog) during_dialog();
    if (answers.empty()) return {};
    QString answer = answers.front();
    answers.pop_front();
    return answer;
}

void FakeDialogs::show_error(QWidget*, const QString& title, const QString& text) {
    errors.push_back({title, text});
    if (during_dialog) during_dialog();
}

void FakeDialogs::show_warning(QWidget*, const QString& title, const QString& text) {
    warnings.push_back({title, text});
    if (during_dialog) during_dialog();
}

QString write_file(const QDir& dir, const QString& name, const std::string& bytes) {
    const QString path = dir.filePath(name);
    kalvero::testing::write_file(std::filesystem::path(path.toStdU16String()), bytes);
    return path;
}

std::string timetable(int records) {
    std::string text = WINSTUPAS_HEADER;
    for (int i = 0; i < records; ++i) text += std::to_string(i + 1) + ";MUE;Ma;;101;1;2;A;G5\r\n";
    return text;
}

QImage grab(QWidget& window) {
    // Handles pending events first, so that outstanding layout and updates are in the image. The
    // fixed format without alpha keeps pixel comparisons independent of the platform's pixmap
    // format.
    QCoreApplication::processEvents();
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QRect rect_of(const QWidget& window, const char* name) {
    const QWidget* widget = part(window, name);
    return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
}

}  // namespace window_test
