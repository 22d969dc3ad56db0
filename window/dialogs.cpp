#include "window/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace kalvero {

QString qt_filter_string(const QVector<FileFilter>& filters) {
    QStringList parts;
    for (const FileFilter& filter : filters) {
        parts << QStringLiteral("%1 (%2)").arg(filter.name, filter.patterns.join(QLatin1Char(' ')));
    }
    return parts.join(QStringLiteral(";;"));
}

QString QtDialogs::open_file(QWidget* parent, const QString& title, const QVector<FileFilter>& filters) {
    return QFileDialog::getOpenFileName(parent, title, QString(), qt_filter_string(filters));
}

std::unique_ptr<QMessageBox> make_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                              const QString& message) {
    auto box = std::make_unique<QMessageBox>(icon, title, QString(), QMessageBox::Ok, parent);
    // Before the text is set: QMessageBox guesses rich text from a tag in the first line.
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    return box;
}

void QtDialogs::show_error(QWidget* parent, const QString& title, const QString& message) {
    make_message_box(parent, QMessageBox::Critical, title, message)->exec();
}

void QtDialogs::show_warning(QWidget* parent, const QString& title, const QString& message) {
    make_message_box(parent, QMessageBox::Warning, title, message)->exec();
}

}  // namespace kalvero
