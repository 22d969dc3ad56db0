// Preloaded into the program started without an input file, on Qt's offscreen platform: plays the
// user of the window. It drops the file that KALVERO_DRIVE_INPUT names on the window, presses the
// convert button once the file is checked, and closes the program when the conversion is over, so
// that a test can send signals to a conversion in the window while it runs.
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdlib>

namespace {

QWidget* converter_window() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QStringLiteral("converter_window") && widget->isVisible()) return widget;
    return nullptr;
}

void drop_file(QWidget* window, const QString& path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPointF middle(window->width() / 2.0, window->height() / 2.0);
    QDragEnterEvent enter(middle.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    QDropEvent drop(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
}

// One step each time: the drop, then the press of the button (from the event loop, so that this
// timer is not inside the conversion), then the end once the conversion has returned.
void drive() {
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [timer, dropped = false]() mutable {
        QWidget* window = converter_window();
        if (window == nullptr) return;
        if (!dropped) {
            drop_file(window, QString::fromLocal8Bit(std::getenv("KALVERO_DRIVE_INPUT")));
            dropped = true;
            return;
        }
        auto* convert = window->findChild<QPushButton*>(QStringLiteral("convert_button"));
        if (convert == nullptr || !convert->isEnabled()) return;
        timer->stop();
        QMetaObject::invokeMethod(convert, &QPushButton::click, Qt::QueuedConnection);
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    });
    timer->start(20);
}

void start_driving() {
    if (std::getenv("KALVERO_DRIVE_INPUT") == nullptr) return;
    // Called while the application is being made: the timer starts once its event loop runs.
    QMetaObject::invokeMethod(QCoreApplication::instance(), drive, Qt::QueuedConnection);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start_driving)
