#include "dialogs.h"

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

void QtDialogs::show_error(QWidget* parent, const QString& title, const QString& message) {
    QMessageBox::critical(parent, title, message);
}

void QtDialogs::show_warning(QWidget* parent, const QString& title, const QString& message) {
    QMessageBox::warning(parent, title, message);
}

}  // namespace kalvero
