/*
 * Builds the file dialog and message boxes and runs them modally. An open request goes from
 * open_file through make_file_dialog, which joins the filters into Qt's single string and, outside
 * Windows and macOS, gives the detail view a delegate that rewrites size and date cells. Errors
 * and warnings share make_message_box and differ only in icon. The make_ functions return their
 * dialog without running it, so its set-up can be checked without a modal loop.
 */
#include "window/dialogs.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QTreeView>

namespace kalvero {

QString qt_filter_string(const QVector<FileFilter>& filters) {
    QStringList parts;
    for (const FileFilter& filter : filters) {
        parts << QStringLiteral("%1 (%2)").arg(filter.name, filter.patterns.join(QLatin1Char(' ')));
    }
    return parts.join(QStringLiteral(";;"));
}

namespace {

// The columns of Qt's file dialog (QFileSystemModel): name, size, type, date modified.
constexpr int SIZE_COLUMN = 1;
constexpr int DATE_COLUMN = 3;

// 1 gives "1 Byte", 1023 gives "1.023 Bytes"; from 1024 on Qt picks a binary unit with one
// decimal, so 1536 gives "1,5 KiB".
QString german_size(qint64 bytes) {
    const QLocale german(QLocale::German, QLocale::Germany);
    if (bytes < 1024) return QStringLiteral("%1 %2").arg(german.toString(bytes), bytes == 1 ? "Byte" : "Bytes");
    return german.formattedDataSize(bytes, 1);
}

}  // namespace

QString GermanFileColumns::cell_text(const QModelIndex& index) const {
    const QString path = index.data(QFileSystemModel::FilePathRole).toString();
    const QFileInfo file(path);
    // Folders fail isFile() and keep the model's own text, while the date below is rewritten for
    // them too.
    if (!path.isEmpty() && index.column() == SIZE_COLUMN && file.isFile()) return german_size(file.size());
    if (!path.isEmpty() && index.column() == DATE_COLUMN && file.exists())
        return QLocale(QLocale::German, QLocale::Germany).toString(file.lastModified(), QLocale::ShortFormat);
    return index.data(Qt::DisplayRole).toString();
}

void GermanFileColumns::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    // The base call fills option->text from the model, so it must come before the replacement.
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.column() == SIZE_COLUMN || index.column() == DATE_COLUMN) option->text = cell_text(index);
}

std::unique_ptr<QFileDialog> make_file_dialog(QWidget* parent, const QString& title, const QVector<FileFilter>& filters,
                                              const QString& folder) {
    auto dialog = std::make_unique<QFileDialog>(parent, title, folder, qt_filter_string(filters));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
    // Must precede the findChild below: the tree view exists only in Qt's own dialog, not in a
    // native one.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setViewMode(QFileDialog::Detail);
    // Room for a long file name beside its size, type and date.
    dialog->resize(900, 540);
    if (auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
        // The view does not take ownership of a delegate; its parent, the view, deletes it.
        view->setItemDelegate(new GermanFileColumns(view));
        QHeaderView* header = view->header();
        // Otherwise the last column would compete with the name column for the spare width.
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
#endif
    return dialog;
}

QString QtDialogs::open_file(QWidget* parent, const QString& title, const QVector<FileFilter>& filters,
                             const QString& folder) {
    const std::unique_ptr<QFileDialog> dialog = make_file_dialog(parent, title, filters, folder);
    // Accepting without a selection counts as cancelling, which also keeps front() off an empty
    // list.
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return {};
    return dialog->selectedFiles().front();
}

std::unique_ptr<QMessageBox> make_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                              const QString& message) {
    // The text stays empty here because the constructor would set it before the format.
    auto box = std::make_unique<QMessageBox>(icon, title, QString(), QMessageBox::Ok, parent);
    // Before the text is set: QMessageBox guesses rich text from a tag in the first line.
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    return box;
}

void QtDialogs::show_error(QWidget* parent, const QString& title, const QString& message) {
    // The temporary box lives until the end of this statement, so it outlasts exec() and is then
    // destroyed.
    make_message_box(parent, QMessageBox::Critical, title, message)->exec();
}

void QtDialogs::show_warning(QWidget* parent, const QString& title, const QString& message) {
    make_message_box(parent, QMessageBox::Warning, title, message)->exec();
}

}  // namespace kalvero
