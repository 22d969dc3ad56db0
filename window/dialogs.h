#pragma once

#include <memory>

#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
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

    /// The file the user picked, or an empty string when the dialog was cancelled. The dialog opens
    /// in `folder`.
    virtual QString open_file(QWidget* parent, const QString& title, const QVector<FileFilter>& filters,
                              const QString& folder) = 0;

    /// Shows an error box and returns when the user has closed it.
    virtual void show_error(QWidget* parent, const QString& title, const QString& message) = 0;

    /// Shows a warning box and returns when the user has closed it.
    virtual void show_warning(QWidget* parent, const QString& title, const QString& message) = 0;
};

/// The Qt file dialog and message boxes.
class QtDialogs final : public Dialogs {
public:
    QString open_file(QWidget* parent, const QString& title, const QVector<FileFilter>& filters,
                      const QString& folder) override;
    void show_error(QWidget* parent, const QString& title, const QString& message) override;
    void show_warning(QWidget* parent, const QString& title, const QString& message) override;
};

/// The filter string of a Qt file dialog: "Name (p1 p2);;Name (p3)".
QString qt_filter_string(const QVector<FileFilter>& filters);

/// Qt's own file dialog, wide enough for its columns, with sizes and dates in German. Where the
/// system has a dialog of its own (Windows, macOS) that one is used.
std::unique_ptr<QFileDialog> make_file_dialog(QWidget* parent, const QString& title, const QVector<FileFilter>& filters,
                                              const QString& folder);

/// The size and date columns of the file dialog in German: Qt writes them in the system's
/// language ("1,234 bytes", "12/16/26 7:30 AM") whatever language the program speaks.
class GermanFileColumns : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    /// The text of a cell; the size and date columns written anew from the file itself.
    QString cell_text(const QModelIndex& index) const;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

/// A message box with an OK button whose message is shown as plain text: a message that quotes a
/// value or a file name such as "<b>16</b>" must appear as written, not as markup.
std::unique_ptr<QMessageBox> make_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                              const QString& message);

}  // namespace kalvero
