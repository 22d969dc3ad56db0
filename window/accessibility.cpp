#include "window/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDir>
#include <QFileInfo>
#include <QWidget>

namespace kalvero {

namespace {

const QString WINDOW_NAME = QStringLiteral("converter_window");
const QString STATUS_NAME = QStringLiteral("status_label");

int name_reads = 0;

/// The announcer counts the readers' questions for its name: a conversion waits for the first one
/// before it blocks the window, so that the reader can say that it runs.
class Announcer : public QAccessibleWidget {
public:
    explicit Announcer(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Notification) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) ++name_reads;
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* window_part_accessible(const QString&, QObject* object) {
    if (object == nullptr || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    const QString name = object->objectName();
    if (name == ANNOUNCER_NAME) return new Announcer(widget);
    // Qt gives a plain top-level widget the role of a client area ("filler"); readers look for the
    // title and the status bar in a frame.
    if (name == WINDOW_NAME && widget->isWindow()) return new QAccessibleWidget(widget, QAccessible::Window);
    if (name == STATUS_NAME) return new QAccessibleWidget(widget, QAccessible::StatusBar);
    return nullptr;
}

}  // namespace

void install_accessible_roles() {
    static const bool installed = [] {
        QAccessible::installFactory(window_part_accessible);
        return true;
    }();
    Q_UNUSED(installed);
}

int announcer_name_reads() { return name_reads; }

QString spoken_text(const QString& shown) {
    QString spoken = shown;
    spoken.replace(QStringLiteral(" – "), QStringLiteral(", "));
    spoken.replace(QStringLiteral(" · "), QStringLiteral(", "));
    if (spoken.endsWith(QStringLiteral(" …"))) spoken.chop(2);
    return spoken;
}

QString spoken_folder(const QString& path) {
    const QDir folder = QFileInfo(path).absoluteDir();
    const QString name = folder.dirName();
    return name.isEmpty() || folder.isRoot() ? QDir::toNativeSeparators(folder.absolutePath()) : name;
}

}  // namespace kalvero
