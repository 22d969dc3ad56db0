#pragma once

// Shared pieces of the window tests: dialogs answered from a queue, sample files, widget lookup.

#include <deque>
#include <filesystem>
#include <fstream>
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

#include "window/converter_window.h"
#include "window/dialogs.h"

namespace window_test {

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
                      const QString& folder) override {
        ++file_dialogs;
        last_title = title;
        last_filters = filters;
        last_folder = folder;
        if (during_dialog) during_dialog();
        if (answers.empty()) return {};
        QString answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void show_error(QWidget*, const QString& title, const QString& text) override {
        errors.push_back({title, text});
        if (during_dialog) during_dialog();
    }
    void show_warning(QWidget*, const QString& title, const QString& text) override {
        warnings.push_back({title, text});
        if (during_dialog) during_dialog();
    }
};

inline const std::string WINSTUPAS_HEADER = "Id;Lehrerkuerzel;Fach;Kurs;Raum;Wochentag;Stunde;Woche;Klassen\r\n";

/// Writes bytes to a file in `dir` and returns its path.
inline QString write_file(const QDir& dir, const QString& name, const std::string& bytes) {
    const QString path = dir.filePath(name);
    std::ofstream(std::filesystem::path(path.toStdString()), std::ios::binary) << bytes;
    return path;
}

/// A WinStupas export with the given number of records.
inline std::string timetable(int records) {
    std::string text = WINSTUPAS_HEADER;
    for (int i = 0; i < records; ++i) text += std::to_string(i + 1) + ";MUE;Ma;;101;1;2;A;G5\r\n";
    return text;
}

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
inline QImage grab(QWidget& window) {
    QCoreApplication::processEvents();
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

/// Geometry of a named widget in window coordinates.
inline QRect rect_of(const QWidget& window, const char* name) {
    const QWidget* widget = part(window, name);
    return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
}

}  // namespace window_test
