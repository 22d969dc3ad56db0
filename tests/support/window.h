#pragma once

// The Qt add-on of the test support: dialogs answered from a queue, sample files, widget lookup.

#include <deque>
#include <functional>
#include <string>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTextEdit>
#include <QtTest>

#include "engine/files/paths.h"
#include "tests/support/files.h"
#include "window/converter_window.h"
#include "window/dialogs.h"

namespace window_test {

using kalvero::testing::WINSTUPAS_HEADER;

struct Message {
    QString title;
    QString text;
};

/// Answers the file dialog from a queue (an empty answer is a cancel) and records every box.
class FakeDialogs final : public kalvero::Dialogs {
public:
    std::deque<QString> answers;
    int file_dialogs = 0;
    QString last_title;
    QVector<kalvero::FileFilter> last_filters;
    QString last_folder;
    /// Runs while a dialog is open, as the user would act meanwhile.
    std::function<void()> during_dialog;
    QVector<Message> errors;
    QVector<Message> warnings;

    QString open_file(QWidget*, const QString& title, const QVector<kalvero::FileFilter>& filters,
                      const QString& folder) override;
    void show_error(QWidget*, const QString& title, const QString& text) override;
    void show_warning(QWidget*, const QString& title, const QString& text) override;
};

/// Writes bytes to a file in `dir` and returns its path.
QString write_file(const QDir& dir, const QString& name, const std::string& bytes);

/// A WinStupas export with the given number of records.
std::string timetable(int records);

template <typename T = QWidget>
T* part(const QWidget& window, const char* name) {
    T* widget = window.findChild<T*>(QString::fromLatin1(name));
    if (widget == nullptr) qFatal("widget %s missing", name);
    return widget;
}

inline QString text_of(const QWidget& window, const char* name) { return part<QLabel>(window, name)->text(); }

inline QColor text_color(const QWidget& window, const char* name) {
    return part<QLabel>(window, name)->palette().color(QPalette::WindowText);
}

inline QString notes_of(const QWidget& window) { return part<QTextEdit>(window, "warning_label")->toPlainText(); }

/// The window as drawn, at one image pixel per window pixel.
QImage grab(QWidget& window);

/// Geometry of a named widget in window coordinates.
QRect rect_of(const QWidget& window, const char* name);

}  // namespace window_test
