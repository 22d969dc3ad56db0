#include "window/notes_view.h"

#include <QLabel>
#include <QScrollBar>
#include <QTextDocument>
#include <QtMath>

#include "window/panels.h"

namespace kalvero {

namespace {

const QString MORE_NOTES_TEXT = QStringLiteral("… weitere Hinweise: mit dem Mausrad oder den Pfeiltasten blättern");

}  // namespace

NotesView::NotesView(QWidget* parent) : QTextEdit(parent) {
    setObjectName(QStringLiteral("warning_label"));
    setAccessibleName(NOTES_TITLE);
    setReadOnly(true);
    // Read line by line with the arrow keys: a text cursor that a screen reader follows and says
    // the line it comes to; the view follows the cursor. Selected with the mouse or Shift and the
    // arrows, copied with Ctrl+C or the context menu.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Tab stops here whenever there is something to read; a click gives the focus for copying.
    setFocusPolicy(Qt::ClickFocus);
    setFrameShape(QFrame::NoFrame);
    keep_lines_at_left_edge();
    setTabChangesFocus(true);
    setAcceptDrops(false);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    setFont(ui_font(9, false));
    set_text_color(this, colors::NOTES_TEXT);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    add_more_line();
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) { snap_to_line(value); });
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { fit_whole_lines(); });
    set_notes(QString());
}

void NotesView::keep_lines_at_left_edge() {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The text edit offers the few pixels that the lines are wider than the view as a sideways
    // scroll range; the notes always start at the left edge.
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (maximum != 0) horizontalScrollBar()->setRange(0, 0);
    });
    setLineWrapMode(QTextEdit::FixedPixelWidth);
    setLineWrapColumnOrWidth(NOTES_WRAP_WIDTH);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
}

void NotesView::add_more_line() {
    more_ = new QLabel(MORE_NOTES_TEXT, this);
    more_->setObjectName(QStringLiteral("notes_more"));
    more_->setTextFormat(Qt::PlainText);
    more_->setFont(ui_font(9, true));
    set_text_color(more_, colors::NOTES_TITLE);
    more_->hide();
}

void NotesView::set_notes(const QString& text) {
    setPlainText(text);
    setFocusPolicy(text.isEmpty() ? Qt::ClickFocus : Qt::StrongFocus);
    content_height_ = height_of(text);
    line_height_ = height_of(QString());
    updateGeometry();
    fit_whole_lines();
}

void NotesView::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    fit_whole_lines();
}

/// The text area ends on a line boundary; the rest of the view stays empty, or shows the line that
/// more notes follow.
void NotesView::fit_whole_lines() {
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
void NotesView::snap_to_line(int value) {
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

int NotesView::height_of(QString text) const {
    // The card is never higher than the window's free room, so the first lines decide its height;
    // laying out thousands of notes a second time would only cost time.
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

}  // namespace kalvero
