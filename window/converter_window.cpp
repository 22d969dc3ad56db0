// The window and its actions. The road of one file: choose_input (the dialog) or dropEvent →
// select_input, which reads the file once (inspect_source), checks its header
// (validate_winstupas_header) and shows its name, count and output name → convert, which runs
// convert_file on the user-interface thread → show_result, which writes the status line and the
// check notes. What the window looks like is built in panels.cpp and notes_view.cpp.

#include "window/converter_window.h"

#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMimeData>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QToolTip>
#include <QTranslator>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include "engine/core/path_names.h"
#include "engine/core/source_check.h"
#include "engine/core/text.h"
#include "engine/files/conversion_run.h"
#include "engine/files/paths.h"
#include "engine/files/source_check.h"
#include "window/accessibility.h"
#include "window/notes_view.h"
#include "window/screen_fit.h"

namespace kalvero {

namespace {

const QString WINDOW_TITLE = QStringLiteral("Kalvero Konverter");

/// How long a conversion waits at most for a screen reader to ask what the notification says.
constexpr qint64 READER_WAIT_MS = 300;

/// A file, or a link to one, is at `path`: a conversion replaces it.
bool file_exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error) && !std::filesystem::is_directory(path, error);
}

ConversionResult convert_file_hook(const std::filesystem::path& input, const std::filesystem::path& output) {
    return convert_file(input, output);
}

SourceInspection inspect_source_hook(const std::filesystem::path& input) { return inspect_source(input); }

QString german_count(std::size_t count) {
    return QLocale(QLocale::German, QLocale::Germany).toString(static_cast<qulonglong>(count));
}

std::filesystem::path to_path(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString to_qstring(const std::filesystem::path& path) {
#ifdef Q_OS_WIN
    return QString::fromStdWString(path.wstring());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
#endif
}

// The failure's own text; running out of memory has no German text of its own, so it gets one.
QString message_of(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr)
        return QStringLiteral("Für diese Datei reicht der Arbeitsspeicher nicht aus.");
    return QString::fromStdString(error.what());
}

/// Swallows user input while it is installed: clicks and keys given during a conversion are
/// dropped, not acted on afterwards.
class InputBlocker : public QObject {
public:
    InputBlocker() { QCoreApplication::instance()->installEventFilter(this); }
    ~InputBlocker() override { QCoreApplication::instance()->removeEventFilter(this); }
    InputBlocker(const InputBlocker&) = delete;
    InputBlocker& operator=(const InputBlocker&) = delete;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::NonClientAreaMouseButtonPress:
            case QEvent::NonClientAreaMouseButtonRelease:
            case QEvent::NonClientAreaMouseButtonDblClick:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::Wheel:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::TabletPress:
            case QEvent::TabletRelease:
            case QEvent::ContextMenu:
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop: return true;
            default: return false;
        }
    }
};

/// What a drop brings: one file to test, or why it is refused (a folder, several at once).
struct Dropped {
    QString file;
    QString refusal;
};

/// Nothing where the drop holds no file or folder of this computer (a web address, text).
std::optional<Dropped> dropped_things(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasUrls()) return std::nullopt;
    const QList<QUrl> urls = mime->urls();
    QStringList paths;
    for (const QUrl& url : urls) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths << url.toLocalFile();
    }
    if (paths.isEmpty()) return std::nullopt;
    if (urls.size() > 1) {
        return Dropped{{},
                       QStringLiteral("Bitte nur eine WinStupas-CSV-Datei auf das Fenster ziehen, nicht %1 auf einmal.")
                           .arg(urls.size())};
    }
    const QString path = paths.front();
    if (!QFileInfo(path).isDir()) return Dropped{path, {}};
    const QString name =
        QDir(path).dirName().isEmpty() || QDir(path).isRoot() ? QDir::toNativeSeparators(path) : QDir(path).dirName();
    return Dropped{{},
                   QStringLiteral("%1 ist ein Ordner. Bitte eine WinStupas-CSV-Datei daraus auf das Fenster ziehen.")
                       .arg(QString::fromStdString(text::quoted_form(name.toStdString())))};
}

}  // namespace

void prepare_application(QApplication& app) {
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(fusion);
        // Fusion's own palette, not the desktop's, so a dark desktop theme does not leak in.
        QApplication::setPalette(fusion->standardPalette());
    }
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    for (const QString& folder :
         {QStringLiteral(":/kalvero/translations"), QLibraryInfo::path(QLibraryInfo::TranslationsPath),
          QCoreApplication::applicationDirPath() + QStringLiteral("/translations")}) {
        auto* translator = new QTranslator(&app);
        if (translator->load(QStringLiteral("qtbase_de"), folder)) {
            QCoreApplication::installTranslator(translator);
            return;
        }
        delete translator;
    }
}

ConverterWindow::ConverterWindow(Dialogs& dialogs, WindowOptions options, QWidget* parent)
    : QWidget(parent),
      dialogs_(dialogs),
      convert_hook_(options.convert ? std::move(options.convert) : ConvertHook(convert_file_hook)),
      inspect_hook_(options.inspect ? std::move(options.inspect) : InspectHook(inspect_source_hook)),
      reader_listening_(options.reader_listening ? std::move(options.reader_listening)
                                                 : std::function<bool()>(&QAccessible::isActive)) {
    install_accessible_roles();
    setObjectName(QStringLiteral("converter_window"));
    setWindowTitle(WINDOW_TITLE);
    setAccessibleName(WINDOW_TITLE);
    setAccessibleDescription(WINDOW_SHORTCUTS_TEXT);
    setFixedSize(WINDOW_WIDTH, WINDOW_HEIGHT);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colors::BG);
    setPalette(palette);
    setAutoFillBackground(true);
    setAcceptDrops(true);
    build_layout(options.badge_resource);
    connect_actions();
    build_announcer();
    describe_lines();

    update_buttons();
    set_status(READY_STATUS);
    // A click on the window's background takes the focus; Tab reaches the buttons and the notes.
    // The window starts with the focus on the choose button, the first step.
    setFocusPolicy(Qt::ClickFocus);
    choose_button_->setFocus(Qt::OtherFocusReason);
}

/// Results that come without a focus move (the end of a conversion) are told through a
/// notification of no size that appears with the text; nothing of it is drawn.
void ConverterWindow::build_announcer() {
    announcer_ = new QWidget(this);
    announcer_->setObjectName(ANNOUNCER_NAME);
    announcer_->setFocusPolicy(Qt::NoFocus);
    announcer_->setAttribute(Qt::WA_TransparentForMouseEvents);
    announcer_->setGeometry(0, 0, 0, 0);
    announcer_->hide();
}

/// Header band, body, check-notes card and footer band, from top to bottom; the body takes the
/// height that the others leave.
void ConverterWindow::build_layout(const QString& badge_resource) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const HeaderBand header = build_header(this, badge_resource);
    badge_image_shown_ = header.badge_image_shown;
    layout->addWidget(header.band);
    layout->addWidget(build_body(), 1);
    const NotesCard notes = build_notes_card(this);
    notes_card_ = notes.card;
    notes_view_ = notes.view;
    auto* notes_row = new QVBoxLayout;
    notes_row->setContentsMargins(SIDE_MARGIN, 0, SIDE_MARGIN, NOTES_CARD_GAP);
    notes_row->addWidget(notes.card);
    layout->addLayout(notes_row);
    layout->addWidget(build_footer(this));
}

/// The two cards and the action row, stacked from the top; the free room stays below them.
QWidget* ConverterWindow::build_body() {
    auto* body = new QWidget(this);
    body->setObjectName(QStringLiteral("body"));
    body->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    const InputCard input = build_input_card(body);
    file_label_ = input.file_line;
    file_detail_label_ = input.detail_line;
    choose_button_ = input.choose_button;
    const OutputCard output = build_output_card(body);
    output_label_ = output.output_line;
    const ActionRow action = build_action_row(body);
    status_label_ = action.status_line;
    convert_button_ = action.convert_button;

    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(SIDE_MARGIN, 26, SIDE_MARGIN, NOTES_CARD_GAP);
    column->setSpacing(0);
    column->addWidget(input.card);
    column->addSpacing(14);
    column->addWidget(output.card);
    column->addSpacing(22);
    column->addWidget(action.row);
    column->addStretch(1);
    return body;
}

void ConverterWindow::connect_actions() {
    connect(choose_button_, &QPushButton::clicked, this, &ConverterWindow::choose_input);
    connect(convert_button_, &QPushButton::clicked, this, &ConverterWindow::convert);
    choose_button_->installEventFilter(this);
    convert_button_->installEventFilter(this);
    QCoreApplication::instance()->installEventFilter(this);
    choose_button_->setToolTip(QStringLiteral("WinStupas-CSV-Datei auswählen (Strg+O)"));
    convert_button_->setToolTip(QStringLiteral("Die gewählte Datei in eine Schulportal-CSV umwandeln (Strg+Eingabe)"));

    auto* open_shortcut = new QShortcut(QKeySequence::Open, this);
    connect(open_shortcut, &QShortcut::activated, this, [this] {
        if (choose_button_->isEnabled()) choose_input();
    });
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* convert_shortcut = new QShortcut(QKeySequence(Qt::CTRL | key), this);
        connect(convert_shortcut, &QShortcut::activated, this, &ConverterWindow::convert);
    }
#ifndef Q_OS_WIN
    // Where desktop programs close with Ctrl+Q and Ctrl+W; Windows closes windows with Alt+F4 itself.
    for (int key : {Qt::Key_Q, Qt::Key_W}) {
        auto* close_shortcut = new QShortcut(QKeySequence(Qt::CTRL | key), this);
        connect(close_shortcut, &QShortcut::activated, this, &QWidget::close);
    }
#endif
    ring_outside(convert_button_, convert_button_->parentWidget()->parentWidget(), colors::NAVY);
}

ConverterWindow::~ConverterWindow() = default;

void ConverterWindow::set_status(const QString& text, bool success) {
    status_label_->setText(text);
    status_label_->setAccessibleName(spoken_text(text));
    set_text_color(status_label_, success ? colors::SUCCESS : colors::MUTED);
}

void ConverterWindow::set_notes(const QString& text, const QString& file) {
    notes_view_->set_notes(text);
    // Notes stay when a file is refused; their name, and their tooltip, say whose they are.
    const QString name = file.isEmpty() ? NOTES_TITLE : QStringLiteral("%1 zu %2").arg(NOTES_TITLE, file);
    notes_view_->setAccessibleName(name);
    notes_view_->setToolTip(file.isEmpty() ? QString() : name);
    // Lay the card out at once rather than in two passes of the event loop, so that the window is
    // complete when it is next drawn.
    notes_card_->layout()->activate();
    layout()->activate();
}

void ConverterWindow::update_buttons() {
    choose_button_->setEnabled(!converting_);
    convert_button_->setEnabled(!converting_ && selected_path_ && output_path_);
}

void ConverterWindow::announce(const QString& text) {
    announcer_->hide();
    announcer_->setAccessibleName(text);
    announcer_->show();
    announced_reads_ = announcer_name_reads();
}

void ConverterWindow::wait_for_reader() {
    // A screen reader hears that the notification appeared and then asks for its text; while the
    // conversion blocks the window it would get an answer only afterwards, the result.
    if (!reader_listening_()) return;
    QElapsedTimer waited;
    waited.start();
    QEventLoop loop;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (announcer_name_reads() != announced_reads_ || waited.hasExpired(READER_WAIT_MS)) loop.quit();
    });
    poll.start(5);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

QString ConverterWindow::spoken_output_place() const {
    const QString output = to_qstring(*output_path_);
    return QStringLiteral("%1 im Ordner %2").arg(to_qstring(output_path_->filename()), spoken_folder(output));
}

void ConverterWindow::describe_lines() {
    const bool ready = selected_path_ && output_path_;
    file_label_->setAccessibleDescription(ready ? QStringLiteral("Gewählte WinStupas-Datei") : QString());
    file_detail_label_->setAccessibleDescription(ready ? QStringLiteral("Datensätze und Kodierung")
                                                       : QStringLiteral("Hinweis"));
    // The dash alone would be read as a dash, or not at all.
    output_label_->setAccessibleName(ready ? QString() : NO_OUTPUT_SPOKEN);
    output_label_->setAccessibleDescription(
        ready ? QStringLiteral("Name der Schulportal-Datei im Ordner %1").arg(spoken_folder(to_qstring(*output_path_)))
              : QString());
    if (!ready) {
        convert_button_->setAccessibleDescription(CONVERT_SHORTCUT_TEXT);
        return;
    }
    // Said when the focus comes to the button after a file was chosen; the folder and a file that
    // will be replaced are nowhere else said aloud (the tooltips with the paths are not read).
    const QString replaces = file_exists(*output_path_) ? QStringLiteral(", ersetzt die vorhandene Datei") : QString();
    convert_button_->setAccessibleDescription(QStringLiteral("Datei %1, %2. Ausgabe %3%4. %5")
                                                  .arg(file_label_->text(), spoken_text(file_detail_label_->text()),
                                                       spoken_output_place(), replaces, CONVERT_SHORTCUT_TEXT));
}

void ConverterWindow::return_focus_to(QWidget* target) {
    focus_target_ = target;
    focus_checks_ = 0;
    // Remembered as the window's focus widget even while the window is not active yet.
    target->setFocus(Qt::OtherFocusReason);
    if (!isActiveWindow()) {
        activateWindow();
        raise();
    }
    QTimer::singleShot(0, this, &ConverterWindow::check_focus);
}

void ConverterWindow::check_focus() {
    // A dialog opened meanwhile has the keyboard now; the window takes it back when that one closes.
    if (focus_target_ == nullptr || !isVisible() || QApplication::activeModalWidget() != nullptr) return;
    QWidget* const focused = QApplication::focusWidget();
    if (isActiveWindow() && focused != nullptr && focused->window() == this) {
        // Qt tells screen readers of a focus set while the window was inactive only on some ways
        // the window becomes active again (none after the dialog's name completion was open): the
        // focus is told once more, which a screen reader takes as no change where it had it.
        QAccessibleEvent told(focused, QAccessible::Focus);
        QAccessible::updateAccessibility(&told);
        focus_target_ = nullptr;
        return;
    }
    // The window manager gave this window the keyboard while the dialog's name completion list was
    // still open: Qt then leaves its widgets inactive, and activating the window again changes
    // nothing, as the window manager sees it active already.
    if (!isActiveWindow() && QGuiApplication::focusWindow() == windowHandle() &&
        QApplication::activePopupWidget() == nullptr) {
        QApplication::setActiveWindow(this);
    }
    // The window manager left the keyboard elsewhere, or the window is active without a focused
    // widget (seen after the file dialog's name completion was open when it closed).
    if (isActiveWindow()) {
        focus_target_->setFocus(Qt::OtherFocusReason);
    } else {
        focus_target_->setFocus(Qt::OtherFocusReason);
        activateWindow();
        raise();
    }
    // Given up after about a second: by then the user has gone to another window on purpose.
    if (++focus_checks_ < 20) QTimer::singleShot(50, this, &ConverterWindow::check_focus);
}

void ConverterWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!screen_watched_ && windowHandle() != nullptr) {
        screen_watched_ = true;
        connect(windowHandle(), &QWindow::screenChanged, this, &ConverterWindow::watch_screen);
        watch_screen(windowHandle()->screen());
        return;
    }
    fit_to_screen(true);
}

void ConverterWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The window manager's frame is known once it has placed the window; where the user moves the
    // window, it stays where it is put.
    if (isVisible())
        QMetaObject::invokeMethod(
            this, [this] { fit_to_screen(false); }, Qt::QueuedConnection);
}

void ConverterWindow::watch_screen(QScreen* screen) {
    disconnect(screen_connection_);
    if (screen != nullptr) {
        screen_connection_ = connect(screen, &QScreen::availableGeometryChanged, this, [this] { fit_to_screen(true); });
    }
    fit_to_screen(true);
}

void ConverterWindow::fit_to_screen(bool place) {
    const QScreen* const screen = this->screen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    const QMargins frame = windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
    const int height = fitted_window_height(area.height(), frame.top() + frame.bottom(), WINDOW_HEIGHT,
                                            layout()->minimumSize().height());
    if (height != this->height()) setFixedSize(WINDOW_WIDTH, height);
    if (!place || !isVisible()) return;
    const QRect outer(pos(), size().grownBy(frame));
    const QPoint inside = placed_in_area(outer, area);
    if (inside != pos()) move(inside);
}

bool ConverterWindow::focusNextPrevChild(bool next) {
    if (converting_) return true;
    return QWidget::focusNextPrevChild(next);
}

QString ConverterWindow::dialog_folder() const {
    if (!last_folder_.isEmpty()) return last_folder_;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
}

void ConverterWindow::sync_hover(std::optional<QPointF> pointer) {
    for (QPushButton* button : {choose_button_, static_cast<QPushButton*>(convert_button_)}) {
        const bool inside =
            pointer && button->isVisible() && button->rect().contains(button->mapFromGlobal(*pointer).toPoint());
        if (button->underMouse() == inside) continue;
        button->setAttribute(Qt::WA_UnderMouse, inside);
        if (inside) {
            const QPointF local = button->mapFromGlobal(*pointer);
            QEnterEvent enter(local, local, *pointer);
            QCoreApplication::sendEvent(button, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(button, &leave);
        }
        button->update();
    }
}

void ConverterWindow::choose_input() {
    if (converting_) return;
    const QString path = dialogs_.open_file(
        this, QStringLiteral("WinStupas-CSV auswählen"),
        {{QStringLiteral("WinStupas CSV-Dateien"), {QStringLiteral("*.csv"), QStringLiteral("*.CSV")}},
         {QStringLiteral("Alle Dateien"), {QStringLiteral("*.*")}}},
        dialog_folder());
    sync_hover(QPointF(QCursor::pos()));
    if (path.isEmpty()) {
        return_focus_to(choose_button_);
        return;
    }
    select_input(path);
}

void ConverterWindow::select_input(const QString& path) {
    if (converting_) return;
    last_folder_ = QFileInfo(path).absolutePath();
    const std::filesystem::path input = to_path(path);
    SourceInspection inspection;
    std::filesystem::path output;
    try {
        inspection = inspect_hook_(input);
        validate_winstupas_header(inspection.header);
        output = path_from_text(derive_output_path(path_text(input)));
    } catch (const std::exception& error) {
        refuse_input(message_of(error));
        return;
    } catch (...) {
        refuse_input(QStringLiteral("Die Datei konnte nicht gelesen werden."));
        return;
    }

    selected_path_ = input;
    output_path_ = output;
    set_notes(QString());

    file_label_->setText(to_qstring(input.filename()));
    file_label_->setToolTip(QDir::toNativeSeparators(to_qstring(input)));
    file_detail_label_->setText(
        QStringLiteral("%1 Datensätze · %2")
            .arg(german_count(inspection.records), QString::fromStdString(inspection.encoding)));
    output_label_->setText(to_qstring(output.filename()));
    output_label_->setToolTip(QDir::toNativeSeparators(to_qstring(output)));
    update_buttons();
    describe_lines();
    set_status(QStringLiteral("Datei geprüft – bereit zur Konvertierung"));
    // The next step; the button's description names the file, so a screen reader says it there.
    return_focus_to(convert_button_);
}

void ConverterWindow::refuse_input(const QString& message) {
    selected_path_.reset();
    output_path_.reset();
    file_label_->setText(QStringLiteral("Keine gültige WinStupas-Datei"));
    file_label_->setToolTip(QString());
    file_detail_label_->setText(QStringLiteral("Bitte eine andere CSV-Datei auswählen."));
    output_label_->setText(NO_OUTPUT_TEXT);
    output_label_->setToolTip(QString());
    update_buttons();
    describe_lines();
    set_status(QStringLiteral("Datei konnte nicht verwendet werden"));
    dialogs_.show_error(this, QStringLiteral("Falsche Datei"), message);
    sync_hover(QPointF(QCursor::pos()));
    return_focus_to(choose_button_);
}

void ConverterWindow::convert() {
    if (converting_) return;
    if (!selected_path_ || !output_path_) {
        dialogs_.show_warning(this, QStringLiteral("Keine Datei"),
                              QStringLiteral("Bitte zuerst eine WinStupas-CSV auswählen."));
        sync_hover(QPointF(QCursor::pos()));
        return_focus_to(choose_button_);
        return;
    }

    // The buttons are disabled while the conversion runs; the focus stays where it is
    // (focusNextPrevChild), so that a screen reader hears no focus move but the result.
    QWidget* const focused = focusWidget();
    const bool replaces = file_exists(*output_path_);
    converting_ = true;
    update_buttons();
    set_status(QStringLiteral("Konvertierung läuft …"));
    announce(spoken_text(status_label_->text()));
    QString failure;
    const std::optional<ConversionResult> result = run_conversion(failure);
    converting_ = false;
    update_buttons();
    if (focused == choose_button_ || focused == convert_button_) focused->setFocus(Qt::OtherFocusReason);

    if (!result) {
        set_status(QStringLiteral("Konvertierung fehlgeschlagen"));
        describe_lines();
        // The error box is an alert that a screen reader says with its message: a notification as
        // well would say the failure twice.
        dialogs_.show_error(this, QStringLiteral("Konvertierung fehlgeschlagen"), failure);
        sync_hover(QPointF(QCursor::pos()));
        return_focus_to(focused == choose_button_ ? static_cast<QWidget*>(choose_button_) : convert_button_);
        return;
    }
    show_result(*result, replaces);
    describe_lines();
}

std::optional<ConversionResult> ConverterWindow::run_conversion(QString& failure) {
    InputBlocker blocker;
    // Draw the "running" state before the conversion blocks the event loop.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    repaint();
    wait_for_reader();
    std::optional<ConversionResult> result;
    try {
        result = convert_hook_(*selected_path_, *output_path_);
    } catch (const std::exception& error) {
        failure = message_of(error);
    } catch (...) {
        failure = QStringLiteral("Unbekannter Fehler bei der Konvertierung.");
    }
    // Input that arrived during the run is delivered now, into the blocker.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return result;
}

void ConverterWindow::show_result(const ConversionResult& result, bool replaced) {
    const QString count = german_count(result.count);
    const std::size_t warnings = result.warnings.size();
    const QString file = to_qstring(selected_path_->filename());
    // Notes about the output file itself (set-id bits it lost) follow the check notes; they are no
    // warnings about the records and are not counted as such.
    QStringList output_notes;
    for (const std::string& note : result.output_notes)
        output_notes << QStringLiteral("• ") + QString::fromStdString(note);
    const QString saved =
        QStringLiteral("Gespeichert als %1%2.")
            .arg(spoken_output_place(), replaced ? QStringLiteral(", die vorhandene Datei wurde ersetzt") : QString());
    if (warnings == 0) {
        set_status(QStringLiteral("Fertig – %1 Datensätze erfolgreich konvertiert").arg(count), true);
        set_notes(output_notes.isEmpty() ? QStringLiteral("Keine Warnungen.") : output_notes.join(QLatin1Char('\n')),
                  file);
        announce(QStringLiteral("%1. Keine Warnungen. %2").arg(spoken_text(status_label_->text()), saved));
        return;
    }
    set_status(QStringLiteral("Fertig – %1 Datensätze · %2 Warnung%3")
                   .arg(count, QString::number(warnings), warnings == 1 ? QString() : QStringLiteral("en")),
               true);
    QStringList lines;
    for (const std::string& warning : result.warnings) lines << QStringLiteral("• ") + QString::fromStdString(warning);
    set_notes((lines + output_notes).join(QLatin1Char('\n')), file);
    announce(QStringLiteral("%1. %2 Die Prüfhinweise sind mit der Tabulatortaste erreichbar und zeilenweise mit den "
                            "Pfeiltasten zu lesen.")
                 .arg(spoken_text(status_label_->text()), saved));
}

bool ConverterWindow::eventFilter(QObject* watched, QEvent* event) {
    // Qt ends a button's hover when the pointer leaves the widget it last sent the pointer to; after
    // a modal box that is the box's button, and the window's button would keep its hover face.
    // Every pointer move over the window and its leaving set the hover from where the pointer is.
    if (event->type() == QEvent::MouseMove && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        sync_hover(static_cast<QMouseEvent*>(event)->globalPosition());
    } else if (event->type() == QEvent::Leave && watched == static_cast<QObject*>(windowHandle())) {
        sync_hover(std::nullopt);
    }
    // A button reached with Tab shows its tooltip, which names its shortcut, as the pointer would:
    // when the Tab key is let go, since a tooltip closes at every key.
    const bool on_button = watched == choose_button_ || watched == convert_button_;
    if (on_button && event->type() == QEvent::FocusIn) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        tip_pending_ = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ? watched : nullptr;
    } else if (on_button && event->type() == QEvent::FocusOut) {
        tip_pending_ = nullptr;
        QToolTip::hideText();
    } else if (watched == tip_pending_ && event->type() == QEvent::KeyRelease) {
        const int released = static_cast<QKeyEvent*>(event)->key();
        if (released == Qt::Key_Tab || released == Qt::Key_Backtab) {
            auto* focused = static_cast<QWidget*>(watched);
            QToolTip::showText(focused->mapToGlobal(QPoint(0, focused->height() + 6)), focused->toolTip(), focused);
        }
        tip_pending_ = nullptr;
    }
    if (event->type() == QEvent::KeyPress && on_button) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            auto* button = static_cast<QPushButton*>(watched);
            if (button->isEnabled()) button->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

namespace {

// A dropped file is always taken as a copy: a source that is told "move" may delete the export.
bool take_as_copy(QDropEvent* event, bool converting) {
    if (converting || !(event->possibleActions() & Qt::CopyAction) || !dropped_things(event->mimeData())) return false;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

}  // namespace

void ConverterWindow::dragEnterEvent(QDragEnterEvent* event) { take_as_copy(event, converting_); }

void ConverterWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (!take_as_copy(event, converting_)) event->ignore();
}

void ConverterWindow::dropEvent(QDropEvent* event) {
    if (!take_as_copy(event, converting_)) return;
    // Tested after the drop has finished, so that the dragging program is not held by an error box.
    QTimer::singleShot(0, this, [this, dropped = *dropped_things(event->mimeData())] {
        if (dropped.refusal.isEmpty()) {
            select_input(dropped.file);
        } else {
            refuse_drop(dropped.refusal);
        }
    });
}

void ConverterWindow::refuse_drop(const QString& message) {
    if (converting_) return;
    // Nothing was chosen: the window keeps its state, as when the file dialog is cancelled.
    dialogs_.show_error(this, QStringLiteral("Ablegen nicht möglich"), message);
    sync_hover(QPointF(QCursor::pos()));
    return_focus_to(choose_button_);
}

}  // namespace kalvero
