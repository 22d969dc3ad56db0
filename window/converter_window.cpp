#include "window/converter_window.h"

#include <exception>
#include <new>
#include <string>
#include <utility>

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <QtMath>

#include "engine/paths.h"
#include "engine/source_check.h"
#include "window/badge.h"

namespace kalvero {

namespace {

const QString WINDOW_TITLE = QStringLiteral("Kalvero Konverter");
const QString NO_FILE_TEXT = QStringLiteral("Noch keine Datei ausgewählt");
const QString START_DETAIL_TEXT = QStringLiteral("WinStupas-CSV auswählen, um zu beginnen.");
const QString NO_OUTPUT_TEXT = QStringLiteral("–");
const QString READY_STATUS = QStringLiteral("Bereit");
const QString MORE_NOTES_TEXT = QStringLiteral("… weitere Hinweise: mit dem Mausrad oder den Pfeiltasten blättern");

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

QFont ui_font(int point_size, bool bold) {
    QFont font = QApplication::font();
    font.setPointSize(point_size);
    font.setBold(bold);
    return font;
}

void set_text_color(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QLabel* make_label(const QString& text, const QColor& color, int point_size, bool bold, const QString& name,
                   QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    // File names are shown as they are, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(ui_font(point_size, bold));
    set_text_color(label, color);
    return label;
}

/// A label whose text may be longer than its place: it is cut off at the right and never widens
/// its row.
QLabel* make_clipped_label(const QString& text, const QColor& color, int point_size, bool bold, const QString& name,
                           QWidget* parent) {
    QLabel* label = make_label(text, color, point_size, bold, name, parent);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    label->setMinimumWidth(0);
    label->setWordWrap(false);
    return label;
}

/// A rectangle in one colour, optionally with a 1-pixel border. Drawn by hand so that the border
/// is exactly one window pixel at any scaling.
class Panel : public QWidget {
public:
    Panel(const QColor& fill, std::optional<QColor> border, const QString& name, QWidget* parent)
        : QWidget(parent), fill_(fill), border_(std::move(border)) {
        setObjectName(name);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    /// Layout margins for a given inner space, the border included.
    QMargins inner(int left, int top, int right, int bottom) const {
        const int b = border_ ? 1 : 0;
        return {left + b, top + b, right + b, bottom + b};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (border_) {
            painter.fillRect(rect(), *border_);
            painter.fillRect(rect().adjusted(1, 1, -1, -1), fill_);
        } else {
            painter.fillRect(rect(), fill_);
        }
    }

private:
    QColor fill_;
    std::optional<QColor> border_;
};

QString primary_style() {
    // The pointer rule comes last so that it wins over the disabled rule.
    return QStringLiteral(
               "QPushButton { color: #ffffff; background-color: %1; border: none; padding: 11px 18px; }"
               "QPushButton:disabled { color: %2; background-color: %3; }"
               "QPushButton[pointerInside=\"true\"] { background-color: %4; }"
               // The focus ring takes its width from the inner space: the button keeps its size.
               "QPushButton:focus { border: 2px solid %5; padding: 9px 16px; }")
        .arg(colors::BLUE.name(), colors::PRIMARY_DISABLED_TEXT.name(), colors::PRIMARY_DISABLED_FACE.name(),
             colors::BLUE_HOVER.name(), colors::NAVY.name());
}

QString secondary_style() {
    // Border and disabled colours are the theme's (Fusion's outline and disabled colours).
    const QPalette theme = QApplication::style()->standardPalette();
    const QColor outline = theme.color(QPalette::Active, QPalette::Window).darker(140);
    return QStringLiteral(
               "QPushButton { color: %1; background-color: %2; border: 1px solid %3; padding: 9px 14px; }"
               "QPushButton:hover { background-color: %4; }"
               "QPushButton:disabled { color: %5; background-color: %6; }"
               "QPushButton:focus { border: 2px solid %7; padding: 8px 13px; }")
        .arg(colors::NAVY.name(), colors::SECONDARY_FACE.name(), outline.name(), colors::SECONDARY_HOVER.name(),
             theme.color(QPalette::Disabled, QPalette::ButtonText).name(),
             theme.color(QPalette::Disabled, QPalette::Button).name(), colors::BLUE.name());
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

std::optional<QString> dropped_file(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasUrls()) return std::nullopt;
    const QList<QUrl> urls = mime->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile()) return std::nullopt;
    const QString path = urls.front().toLocalFile();
    if (path.isEmpty() || QFileInfo(path).isDir()) return std::nullopt;
    return path;
}

}  // namespace

/// The check notes: read-only, selectable text that wraps at 680 pixels. It is as high as its
/// text while there is room; beyond that it scrolls with the wheel and the keyboard, without a
/// scroll bar, line by line: it shows whole lines only, and while more follow below, its last line
/// says so and how to reach them.
///
/// The card leaves 16 pixels on either side, so the view is 674 pixels wide, a little narrower
/// than the lines: a line longer than that is cut off at the view's right edge. The view never
/// scrolls sideways.
class NotesView : public QTextEdit {
public:
    explicit NotesView(QWidget* parent) : QTextEdit(parent) {
        setObjectName(QStringLiteral("warning_label"));
        setAccessibleName(QStringLiteral("Prüfhinweise"));
        setReadOnly(true);
        // Selected with the mouse, copied with Ctrl+C or the context menu; the keys scroll the
        // notes (arrows, pages, Home, End, space) instead of moving a text cursor.
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setFocusPolicy(Qt::StrongFocus);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The text edit offers the few pixels that the lines are wider than the view as a
        // sideways scroll range; the notes always start at the left edge.
        connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
            if (maximum != 0) horizontalScrollBar()->setRange(0, 0);
        });
        setLineWrapMode(QTextEdit::FixedPixelWidth);
        setLineWrapColumnOrWidth(NOTES_WRAP_WIDTH);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setTabChangesFocus(true);
        setAcceptDrops(false);
        setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        document()->setDocumentMargin(0);
        setFont(ui_font(9, false));
        set_text_color(this, colors::NOTES_TEXT);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

        more_ = new QLabel(MORE_NOTES_TEXT, this);
        more_->setObjectName(QStringLiteral("notes_more"));
        more_->setTextFormat(Qt::PlainText);
        more_->setFont(ui_font(9, true));
        set_text_color(more_, colors::NOTES_TITLE);
        more_->hide();
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) { snap_to_line(value); });
        connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { fit_whole_lines(); });
        set_notes(QString());
    }

    void set_notes(const QString& text) {
        setPlainText(text);
        content_height_ = height_of(text);
        line_height_ = height_of(QString());
        updateGeometry();
        fit_whole_lines();
    }

    // The width is the card's; only the height follows the text.
    QSize sizeHint() const override { return {0, content_height_}; }
    QSize minimumSizeHint() const override { return {0, line_height_}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QTextEdit::resizeEvent(event);
        fit_whole_lines();
    }

private:
    /// The text area ends on a line boundary; the rest of the view stays empty, or shows the line
    /// that more notes follow.
    void fit_whole_lines() {
        if (fitting_ || line_height_ <= 0) return;
        fitting_ = true;
        const int rows = qMax(1, height() / line_height_);
        const QScrollBar* bar = verticalScrollBar();
        const bool overflowing = content_height_ > rows * line_height_;
        const bool more_below = overflowing && rows >= 2 && bar->value() < bar->maximum();
        const int text_rows = more_below ? rows - 1 : rows;
        setViewportMargins(0, 0, 0, height() - text_rows * line_height_);
        more_->setGeometry(0, text_rows * line_height_, width(), line_height_);
        more_->setVisible(more_below);
        // The arrow keys and the wheel move by whole lines.
        verticalScrollBar()->setSingleStep(line_height_);
        fitting_ = false;
    }

    /// Scrolling stops at whole lines, so no line is shown cut through the middle.
    void snap_to_line(int value) {
        const QScrollBar* bar = verticalScrollBar();
        const int previous = shown_from_;
        shown_from_ = value;
        if (line_height_ > 0 && value % line_height_ != 0 && value != bar->maximum()) {
            const int line = value / line_height_ + (value > previous ? 1 : 0);
            verticalScrollBar()->setValue(qMin(line * line_height_, bar->maximum()));
            return;
        }
        fit_whole_lines();
    }

    int height_of(QString text) const {
        // The card is never higher than the window's free room, so the first lines decide its
        // height; laying out thousands of notes a second time would only cost time.
        constexpr int MEASURED_LINES = 64;
        qsizetype end = -1;
        for (int line = 0; line < MEASURED_LINES; ++line) {
            end = text.indexOf(QLatin1Char('\n'), end + 1);
            if (end < 0) break;
        }
        if (end >= 0) text.truncate(end);
        QTextDocument measure;
        measure.setDefaultFont(font());
        measure.setDocumentMargin(0);
        QTextOption option = measure.defaultTextOption();
        option.setWrapMode(wordWrapMode());
        measure.setDefaultTextOption(option);
        measure.setPlainText(text);
        measure.setTextWidth(NOTES_WRAP_WIDTH);
        return qCeil(measure.size().height());
    }

    int content_height_ = 0;
    int line_height_ = 0;
    int shown_from_ = 0;
    bool fitting_ = false;
    QLabel* more_ = nullptr;
};

void prepare_application(QApplication& app) {
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(fusion);
        // Fusion's own palette, not the desktop's, so a dark desktop theme does not leak in.
        QApplication::setPalette(fusion->standardPalette());
    }
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    for (const QString& folder : {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                                  QCoreApplication::applicationDirPath() + QStringLiteral("/translations")}) {
        auto* translator = new QTranslator(&app);
        if (translator->load(QStringLiteral("qtbase_de"), folder)) {
            QCoreApplication::installTranslator(translator);
            return;
        }
        delete translator;
    }
}

PrimaryButton::PrimaryButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setProperty("pointerInside", false);
}

bool PrimaryButton::event(QEvent* event) {
    // Enter and Leave reach a disabled widget too.
    if (event->type() == QEvent::Enter) set_pointer_inside(true);
    if (event->type() == QEvent::Leave) set_pointer_inside(false);
    return QPushButton::event(event);
}

void PrimaryButton::set_pointer_inside(bool inside) {
    if (property("pointerInside").toBool() == inside) return;
    setProperty("pointerInside", inside);
    style()->unpolish(this);
    style()->polish(this);
    update();
}

ConverterWindow::ConverterWindow(Dialogs& dialogs, WindowOptions options, QWidget* parent)
    : QWidget(parent),
      dialogs_(dialogs),
      convert_hook_(std::move(options.convert)),
      count_hook_(std::move(options.count_records)) {
    if (!convert_hook_) {
        convert_hook_ = [](const std::filesystem::path& input, const std::filesystem::path& output) {
            return convert_file(input, output);
        };
    }
    if (!count_hook_) {
        count_hook_ = [](const std::filesystem::path& input) { return count_source_records(input); };
    }
    setObjectName(QStringLiteral("converter_window"));
    setWindowTitle(WINDOW_TITLE);
    setAccessibleName(WINDOW_TITLE);
    setFixedSize(WINDOW_WIDTH, WINDOW_HEIGHT);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colors::BG);
    setPalette(palette);
    setAutoFillBackground(true);
    setAcceptDrops(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(build_header(options.badge_resource));
    layout->addWidget(build_body(), 1);
    auto* notes_row = new QVBoxLayout;
    notes_row->setContentsMargins(36, 0, 36, 10);
    notes_row->addWidget(build_notes_card());
    layout->addLayout(notes_row);
    layout->addWidget(build_footer());
    connect_actions();

    update_buttons();
    set_status(READY_STATUS);
    // A click on the window's background takes the focus; Tab reaches the buttons and the notes.
    // The window starts with the focus on the choose button, the first step.
    setFocusPolicy(Qt::ClickFocus);
    choose_button_->setFocus(Qt::OtherFocusReason);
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
}

ConverterWindow::~ConverterWindow() = default;

QWidget* ConverterWindow::build_header(const QString& badge_resource) {
    auto* header = new Panel(colors::NAVY, std::nullopt, QStringLiteral("header_band"), this);
    header->setFixedHeight(HEADER_HEIGHT);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(36, 20, 36, 18);
    row->setSpacing(24);

    auto* text_block = new QVBoxLayout;
    text_block->setSpacing(0);
    text_block->addWidget(
        make_label(QStringLiteral("KALVERO"), colors::HEADER_KICKER, 9, true, QStringLiteral("header_kicker"), header));
    text_block->addSpacing(4);
    text_block->addWidget(make_label(QStringLiteral("WinStupas → Schulportal Hessen"), Qt::white, 18, true,
                                     QStringLiteral("header_title"), header));
    text_block->addSpacing(8);
    text_block->addWidget(make_label(QStringLiteral("Stundenplan-CSV sicher und automatisch konvertieren"),
                                     colors::HEADER_SUBTITLE, 10, false, QStringLiteral("header_subtitle"), header));
    text_block->addStretch(1);
    row->addLayout(text_block, 1);

    row->addWidget(build_badge(header, badge_resource), 0, Qt::AlignVCenter);
    return header;
}

QWidget* ConverterWindow::build_badge(QWidget* header, const QString& badge_resource) {
    auto* badge = new Panel(Qt::white, colors::BORDER, QStringLiteral("badge_panel"), header);
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    badge->setAccessibleName(QStringLiteral("Coded by Tovask"));
    auto* badge_layout = new QVBoxLayout(badge);
    badge_layout->setSpacing(0);
    const QPixmap pixmap = badge_pixmap(QImage(badge_resource), devicePixelRatioF());
    badge_image_shown_ = !pixmap.isNull();
    if (badge_image_shown_) {
        badge_layout->setContentsMargins(badge->inner(10, 8, 10, 8));
        auto* image = new QLabel(badge);
        image->setObjectName(QStringLiteral("badge_image"));
        image->setAccessibleName(QStringLiteral("Coded by Tovask"));
        image->setPixmap(pixmap);
        image->setFixedSize(pixmap.deviceIndependentSize().toSize());
        badge_layout->addWidget(image);
    } else {
        badge_layout->setContentsMargins(badge->inner(18, 12, 18, 12));
        badge_layout->addWidget(
            make_label(QStringLiteral("Coded by Tovask"), colors::NAVY, 11, true, QStringLiteral("badge_text"), badge));
    }
    return badge;
}

QWidget* ConverterWindow::build_body() {
    auto* body = new QWidget(this);
    body->setObjectName(QStringLiteral("body"));
    body->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(36, 26, 36, 10);
    column->setSpacing(0);
    column->addWidget(build_input_card(body));
    column->addSpacing(14);
    column->addWidget(build_output_card(body));
    column->addSpacing(22);
    column->addWidget(build_action_row(body));
    column->addStretch(1);
    return body;
}

QWidget* ConverterWindow::build_input_card(QWidget* body) {
    auto* input_card = new Panel(colors::CARD, colors::BORDER, QStringLiteral("input_card"), body);
    auto* grid = new QGridLayout(input_card);
    grid->setContentsMargins(input_card->inner(22, 20, 22, 20));
    grid->setHorizontalSpacing(20);
    grid->setVerticalSpacing(0);
    grid->setColumnStretch(0, 1);
    grid->addWidget(make_label(QStringLiteral("1  WinStupas-Datei"), colors::TEXT, 12, true,
                               QStringLiteral("input_title"), input_card),
                    0, 0, 1, 2);
    file_label_ = make_clipped_label(NO_FILE_TEXT, colors::TEXT, 11, true, QStringLiteral("file_var"), input_card);
    file_label_->setContentsMargins(0, 13, 0, 1);
    file_label_->setAccessibleDescription(QStringLiteral("Gewählte WinStupas-Datei"));
    grid->addWidget(file_label_, 1, 0);
    file_detail_label_ =
        make_clipped_label(START_DETAIL_TEXT, colors::MUTED, 9, false, QStringLiteral("file_detail_var"), input_card);
    file_detail_label_->setAccessibleDescription(QStringLiteral("Datensätze und Kodierung"));
    grid->addWidget(file_detail_label_, 2, 0);
    choose_button_ = new QPushButton(QStringLiteral("CSV auswählen …"), input_card);
    choose_button_->setObjectName(QStringLiteral("choose_button"));
    choose_button_->setAccessibleName(QStringLiteral("CSV-Datei auswählen"));
    choose_button_->setFont(ui_font(10, true));
    choose_button_->setStyleSheet(secondary_style());
    choose_button_->setFocusPolicy(Qt::TabFocus);
    grid->addWidget(choose_button_, 1, 1, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
    return input_card;
}

QWidget* ConverterWindow::build_output_card(QWidget* body) {
    auto* output_card = new Panel(colors::CARD, colors::BORDER, QStringLiteral("output_card"), body);
    auto* lines = new QVBoxLayout(output_card);
    lines->setContentsMargins(output_card->inner(22, 16, 22, 16));
    lines->setSpacing(0);
    lines->addWidget(make_label(QStringLiteral("2  Schulportal-Ausgabe"), colors::TEXT, 12, true,
                                QStringLiteral("output_title"), output_card));
    output_label_ =
        make_clipped_label(NO_OUTPUT_TEXT, colors::BLUE, 11, true, QStringLiteral("output_var"), output_card);
    output_label_->setContentsMargins(0, 9, 0, 1);
    output_label_->setAccessibleDescription(QStringLiteral("Name der Schulportal-Datei"));
    lines->addWidget(output_label_);
    lines->addWidget(make_label(QStringLiteral("Wird automatisch im Ordner der Quelldatei gespeichert."), colors::MUTED,
                                9, false, QStringLiteral("output_hint"), output_card));
    return output_card;
}

QWidget* ConverterWindow::build_action_row(QWidget* body) {
    auto* action_row = new QWidget(body);
    action_row->setObjectName(QStringLiteral("action_row"));
    auto* actions = new QHBoxLayout(action_row);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(0);
    status_label_ =
        make_clipped_label(READY_STATUS, colors::MUTED, 9, false, QStringLiteral("status_label"), action_row);
    status_label_->setAccessibleDescription(QStringLiteral("Status"));
    actions->addWidget(status_label_, 1, Qt::AlignVCenter);
    convert_button_ = new PrimaryButton(QStringLiteral("Jetzt konvertieren"), action_row);
    convert_button_->setObjectName(QStringLiteral("convert_button"));
    convert_button_->setAccessibleName(QStringLiteral("Jetzt konvertieren"));
    convert_button_->setFont(ui_font(11, true));
    convert_button_->setStyleSheet(primary_style());
    convert_button_->setFocusPolicy(Qt::TabFocus);
    actions->addWidget(convert_button_, 0, Qt::AlignVCenter);
    return action_row;
}

QWidget* ConverterWindow::build_notes_card() {
    auto* card = new Panel(colors::NOTES_CARD, colors::NOTES_BORDER, QStringLiteral("notes_card"), this);
    notes_card_ = card;
    auto* lines = new QVBoxLayout(card);
    lines->setContentsMargins(card->inner(16, 10, 16, 10));
    lines->setSpacing(0);
    lines->addWidget(
        make_label(QStringLiteral("Prüfhinweise"), colors::NOTES_TITLE, 10, true, QStringLiteral("notes_title"), card));
    lines->addSpacing(4);
    notes_view_ = new NotesView(card);
    lines->addWidget(notes_view_);
    return card;
}

QWidget* ConverterWindow::build_footer() {
    auto* footer = new Panel(colors::FOOTER, std::nullopt, QStringLiteral("footer_band"), this);
    footer->setFixedHeight(FOOTER_HEIGHT);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(36, 0, 36, 0);
    row->addWidget(make_label(QStringLiteral("WinStupas → SPH · CSV-Konverter"), colors::MUTED, 8, false,
                              QStringLiteral("footer_left"), footer),
                   0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(
        make_label(QStringLiteral("Coded by Tovask"), colors::MUTED, 8, false, QStringLiteral("footer_right"), footer),
        0, Qt::AlignVCenter);
    return footer;
}

void ConverterWindow::set_status(const QString& text, bool success) {
    status_label_->setText(text);
    set_text_color(status_label_, success ? colors::SUCCESS : colors::MUTED);
}

void ConverterWindow::set_notes(const QString& text) {
    notes_view_->set_notes(text);
    // Lay the card out at once rather than in two passes of the event loop, so that the window is
    // complete when it is next drawn.
    notes_card_->layout()->activate();
    layout()->activate();
}

void ConverterWindow::update_buttons() {
    choose_button_->setEnabled(!converting_);
    convert_button_->setEnabled(!converting_ && selected_path_ && output_path_);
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
    if (path.isEmpty()) return;
    select_input(path);
}

void ConverterWindow::select_input(const QString& path) {
    if (converting_) return;
    last_folder_ = QFileInfo(path).absolutePath();
    const std::filesystem::path input = to_path(path);
    SourceInspection inspection;
    std::filesystem::path output;
    try {
        inspection = inspect_source(input);
        validate_winstupas_header(inspection.header);
        const std::string derived = derive_output_path(path_text(input));
        output = std::filesystem::path(std::u8string(derived.begin(), derived.end()));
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

    std::optional<std::size_t> count;
    try {
        count = count_hook_(input);
    } catch (...) {
        // Without a count the detail line names the encoding only.
    }
    const QString encoding = QString::fromStdString(inspection.encoding);
    file_label_->setText(to_qstring(input.filename()));
    file_detail_label_->setText(count ? QStringLiteral("%1 Datensätze · %2").arg(german_count(*count), encoding)
                                      : QStringLiteral("Erkannt als WinStupas-CSV · %1").arg(encoding));
    output_label_->setText(to_qstring(output.filename()));
    output_label_->setToolTip(QDir::toNativeSeparators(to_qstring(output)));
    update_buttons();
    set_status(QStringLiteral("Datei geprüft – bereit zur Konvertierung"));
}

void ConverterWindow::refuse_input(const QString& message) {
    selected_path_.reset();
    output_path_.reset();
    file_label_->setText(QStringLiteral("Keine gültige WinStupas-Datei"));
    file_detail_label_->setText(QStringLiteral("Bitte eine andere CSV-Datei auswählen."));
    output_label_->setText(NO_OUTPUT_TEXT);
    output_label_->setToolTip(QString());
    update_buttons();
    set_status(QStringLiteral("Datei konnte nicht verwendet werden"));
    dialogs_.show_error(this, QStringLiteral("Falsche Datei"), message);
    sync_hover(QPointF(QCursor::pos()));
}

void ConverterWindow::convert() {
    if (converting_) return;
    if (!selected_path_ || !output_path_) {
        dialogs_.show_warning(this, QStringLiteral("Keine Datei"),
                              QStringLiteral("Bitte zuerst eine WinStupas-CSV auswählen."));
        sync_hover(QPointF(QCursor::pos()));
        return;
    }

    // The buttons are disabled while the conversion runs, which takes the focus from them.
    QWidget* const focused = focusWidget();
    converting_ = true;
    update_buttons();
    set_status(QStringLiteral("Konvertierung läuft …"));
    QString failure;
    const std::optional<ConversionResult> result = run_conversion(failure);
    converting_ = false;
    update_buttons();
    if (focused == choose_button_ || focused == convert_button_) focused->setFocus(Qt::OtherFocusReason);

    if (!result) {
        set_status(QStringLiteral("Konvertierung fehlgeschlagen"));
        dialogs_.show_error(this, QStringLiteral("Konvertierung fehlgeschlagen"), failure);
        sync_hover(QPointF(QCursor::pos()));
        return;
    }
    show_result(*result);
}

std::optional<ConversionResult> ConverterWindow::run_conversion(QString& failure) {
    InputBlocker blocker;
    // Draw the "running" state before the conversion blocks the event loop.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    repaint();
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

void ConverterWindow::show_result(const ConversionResult& result) {
    const QString count = german_count(result.count);
    const std::size_t warnings = result.warnings.size();
    if (warnings == 0) {
        set_status(QStringLiteral("Fertig – %1 Datensätze erfolgreich konvertiert").arg(count), true);
        set_notes(QStringLiteral("Keine Warnungen."));
        return;
    }
    set_status(QStringLiteral("Fertig – %1 Datensätze · %2 Warnung%3")
                   .arg(count, QString::number(warnings), warnings == 1 ? QString() : QStringLiteral("en")),
               true);
    QStringList lines;
    for (const std::string& warning : result.warnings) lines << QStringLiteral("• ") + QString::fromStdString(warning);
    set_notes(lines.join(QLatin1Char('\n')));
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
    if (event->type() == QEvent::KeyPress && (watched == choose_button_ || watched == convert_button_)) {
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
    if (converting || !(event->possibleActions() & Qt::CopyAction) || !dropped_file(event->mimeData())) return false;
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
    QTimer::singleShot(0, this, [this, file = *dropped_file(event->mimeData())] { select_input(file); });
}

}  // namespace kalvero
