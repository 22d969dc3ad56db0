#pragma once

#include <memory>

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QVector>

class QWidget;

namespace kalvero {

/// One entry of a file dialog's type list, e.g. "WinStupas CSV-Dateien" with "*.csv *.CSV".
struct FileFilter {
    QString name;
    QStringList patterns;

    bool operator==(const FileFilter&) const = default;
};

/// The modal dialogs the converter window opens. The window only talks to this interface, so a
/// test can answer the dialogs without a modal loop.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    /// The file the user picked, or an empty string when the dialog was cancelled.
    virtual QString open_file(QWidget* parent, const QString& title, const QVector<FileFilter>& filters) = 0;

    /// Shows an error box and returns when the user has closed it.
    virtual void show_error(QWidget* parent, const QString& title, const QString& message) = 0;

    /// Shows a warning box and returns when the user has closed it.
    virtual void show_warning(QWidget* parent, const QString& title, const QString& message) = 0;
};

/// The Qt file dialog and message boxes.
class QtDialogs final : public Dialogs {
public:
    QString open_file(QWidget* parent, const QString& title, const QVector<FileFilter>& filters) override;
    void show_error(QWidget* parent, const QString& title, const QString& message) override;
    void show_warning(QWidget* parent, const QString& title, const QString& message) override;
};

/// The filter string of a Qt file dialog: "Name (p1 p2);;Name (p3)".
QString qt_filter_string(const QVector<FileFilter>& filters);

/// A message box with an OK button whose message is shown as plain text: a message that quotes a
/// value or a file name such as "<b>16</b>" must appear as written, not as markup.
std::unique_ptr<QMessageBox> make_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                              const QString& message);

}  // namespace kalvero
