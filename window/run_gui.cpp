#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <QApplication>
#include <QtGlobal>

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#include <dlfcn.h>
#endif

#include "window/converter_window.h"
#include "window/dialogs.h"
#include "window/run_gui.h"
#include "window/window_entry.h"

namespace {

void refuse_without_display() {
    std::fputs(kalvero::no_window_message("keine grafische Oberfläche erreichbar ist.").c_str(), stderr);
}

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
bool is_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

/// Whether an X server answers at $DISPLAY. libxcb is loaded only for the question, so that the
/// program does not link it; when it cannot be loaded the answer is left to Qt.
std::optional<bool> x_server_reachable() {
    void* xcb = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (xcb == nullptr) return std::nullopt;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
    auto has_error = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
    std::optional<bool> reachable;
    if (connect != nullptr && has_error != nullptr && disconnect != nullptr) {
        void* connection = connect(nullptr, nullptr);
        reachable = connection != nullptr && has_error(connection) == 0;
        // An xcb connection is freed with xcb_disconnect also when it failed.
        if (connection != nullptr) disconnect(connection);
    }
    dlclose(xcb);
    return reachable;
}
#endif

/// False when it is certain that Qt will find no display. Qt ends the process with abort() then,
/// which must not happen to a user who merely started the program in a terminal.
bool display_available() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (is_set("QT_QPA_PLATFORM")) return true;
    if (!is_set("DISPLAY") && !is_set("WAYLAND_DISPLAY")) return false;
    if (is_set("DISPLAY") && !is_set("WAYLAND_DISPLAY")) return x_server_reachable().value_or(true);
#endif
    return true;
}

bool starting = false;
QtMessageHandler qt_handler = nullptr;

/// While Qt starts, a fatal message (no platform plugin, no connection to the display) ends the
/// program with the FEHLER line and status 1 instead of abort().
void startup_guard(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg && starting) {
        std::fputs(qPrintable(message + QLatin1Char('\n')), stderr);
        refuse_without_display();
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (qt_handler != nullptr) {
        qt_handler(type, context, message);
    } else {
        std::fputs(qPrintable(message + QLatin1Char('\n')), stderr);
    }
}

}  // namespace

int kalvero::run_gui(int argc, char** argv) {
    if (!display_available()) {
        refuse_without_display();
        return 1;
    }
    starting = true;
    qt_handler = qInstallMessageHandler(startup_guard);
    QApplication app(argc, argv);
    starting = false;

    kalvero::prepare_application(app);
    kalvero::QtDialogs dialogs;
    kalvero::ConverterWindow window(dialogs);
    window.show();
    QApplication::exec();
    return 0;
}
