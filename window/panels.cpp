#include "window/panels.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QVBoxLayout>

#include "window/badge.h"
#include "window/notes_view.h"

namespace kalvero {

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

Panel::Panel(const QColor& fill, std::optional<QColor> border, const QString& name, QWidget* parent)
    : QWidget(parent), fill_(fill), border_(border) {
    setObjectName(name);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QMargins Panel::inner(int left, int top, int right, int bottom) const {
    const int b = border_ ? 1 : 0;
    return {left + b, top + b, right + b, bottom + b};
}

void Panel::show_focus_of(QWidget* widget, const QColor& ring) {
    focus_source_ = widget;
    ring_ = ring;
    widget->installEventFilter(this);
}

bool Panel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == focus_source_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
    return QWidget::eventFilter(watched, event);
}

void Panel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool ring = focus_source_ != nullptr && focus_source_->hasFocus();
    if (ring || border_) {
        const int width = ring ? 2 : 1;
        painter.fillRect(rect(), ring ? ring_ : *border_);
        painter.fillRect(rect().adjusted(width, width, -width, -width), fill_);
    } else {
        painter.fillRect(rect(), fill_);
    }
}

namespace {

/// Paints the ring of ring_outside on its canvas and repaints it when the button's focus changes.
class OutsideRing : public QObject {
public:
    OutsideRing(QWidget* button, QWidget* canvas, const QColor& ring)
        : QObject(canvas), button_(button), canvas_(canvas), ring_(ring) {
        button->installEventFilter(this);
        canvas->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == button_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut ||
                                   event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
            canvas_->update();
        } else if (watched == canvas_ && event->type() == QEvent::Paint && button_->hasFocus()) {
            // The canvas draws nothing of its own: the ring goes under its children, beside the button.
            const QRect place(button_->mapTo(canvas_, QPoint(0, 0)), button_->size());
            QPainter painter(canvas_);
            const QRect outer = place.adjusted(-3, -3, 3, 3);
            painter.fillRect(outer.left(), outer.top(), outer.width(), 2, ring_);
            painter.fillRect(outer.left(), outer.bottom() - 1, outer.width(), 2, ring_);
            painter.fillRect(outer.left(), outer.top(), 2, outer.height(), ring_);
            painter.fillRect(outer.right() - 1, outer.top(), 2, outer.height(), ring_);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* button_;
    QWidget* canvas_;
    QColor ring_;
};

}  // namespace

void ring_outside(QWidget* button, QWidget* canvas, const QColor& ring) { new OutsideRing(button, canvas, ring); }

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

namespace {

/// Gives a label its font, colour and object name; its text is shown as it is, never as markup
/// (file names are shown in labels).
QLabel* styled(QLabel* label, const QColor& color, int point_size, bool bold, const QString& name) {
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setFont(ui_font(point_size, bold));
    set_text_color(label, color);
    return label;
}

QLabel* make_label(const QString& text, const QColor& color, int point_size, bool bold, const QString& name,
                   QWidget* parent) {
    return styled(new QLabel(text, parent), color, point_size, bold, name);
}

/// A label whose text may be longer than its place never widens its row and is never wrapped.
QLabel* clipped(QLabel* label) {
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    label->setMinimumWidth(0);
    label->setWordWrap(false);
    return label;
}

/// A file name's line, bold 11. A name longer than the line is shown from its start and cut off at
/// the right, as a timetable keeper reads it; the whole path is the line's tooltip.
QLabel* make_name_line(const QString& text, const QColor& color, const QString& name, QWidget* parent) {
    return clipped(styled(new QLabel(text, parent), color, 11, true, name));
}

QString primary_style() {
    // The pointer rule comes last so that it wins over the disabled rule.
    return QStringLiteral(
               "QPushButton { color: #ffffff; background-color: %1; border: none; padding: 11px 18px; }"
               "QPushButton:disabled { color: %2; background-color: %3; }"
               "QPushButton[pointerInside=\"true\"] { background-color: %4; }")
        .arg(colors::BLUE.name(), colors::PRIMARY_DISABLED_TEXT.name(), colors::PRIMARY_DISABLED_FACE.name(),
             colors::BLUE_HOVER.name());
}

QString secondary_style() {
    // Border and disabled colours are the theme's (Fusion's outline and disabled colours).
    const QPalette theme = QApplication::style()->standardPalette();
    const QColor outline = theme.color(QPalette::Active, QPalette::Window).darker(140);
    return QStringLiteral(
               "QPushButton { color: %1; background-color: %2; border: 1px solid %3; padding: 9px 14px; }"
               "QPushButton:hover { background-color: %4; }"
               "QPushButton:disabled { color: %5; background-color: %6; }"
               // The focus ring takes its width from the inner space: the button keeps its size. Navy
               // stands out against the face and the theme's grey border alike.
               "QPushButton:focus { border: 2px solid %7; padding: 8px 13px; }")
        .arg(colors::NAVY.name(), colors::SECONDARY_FACE.name(), outline.name(), colors::SECONDARY_HOVER.name(),
             theme.color(QPalette::Disabled, QPalette::ButtonText).name(),
             theme.color(QPalette::Disabled, QPalette::Button).name(), colors::NAVY.name());
}

/// The badge image in a white panel, or the text badge where the image cannot be loaded.
Panel* build_badge(QWidget* header, const QString& badge_resource, bool& image_shown) {
    auto* badge = new Panel(Qt::white, colors::BORDER, QStringLiteral("badge_panel"), header);
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* badge_layout = new QVBoxLayout(badge);
    badge_layout->setSpacing(0);
    const QPixmap pixmap = badge_pixmap(QImage(badge_resource), header->devicePixelRatioF());
    image_shown = !pixmap.isNull();
    if (image_shown) {
        badge_layout->setContentsMargins(badge->inner(10, 8, 10, 8));
        auto* image = new QLabel(badge);
        image->setObjectName(QStringLiteral("badge_image"));
        // The credit is named once, in German; the footer says it in its own words.
        image->setAccessibleName(QStringLiteral("Autorenzeichen"));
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

}  // namespace

HeaderBand build_header(QWidget* window, const QString& badge_resource) {
    HeaderBand header;
    header.band = new Panel(colors::NAVY, std::nullopt, QStringLiteral("header_band"), window);
    header.band->setFixedHeight(HEADER_HEIGHT);
    auto* row = new QHBoxLayout(header.band);
    row->setContentsMargins(SIDE_MARGIN, 20, SIDE_MARGIN, 18);
    row->setSpacing(24);

    auto* text_block = new QVBoxLayout;
    text_block->setSpacing(0);
    text_block->addWidget(make_label(QStringLiteral("KALVERO"), colors::HEADER_KICKER, 9, true,
                                     QStringLiteral("header_kicker"), header.band));
    text_block->addSpacing(4);
    text_block->addWidget(make_label(QStringLiteral("WinStupas → Schulportal Hessen"), Qt::white, 18, true,
                                     QStringLiteral("header_title"), header.band));
    text_block->addSpacing(8);
    text_block->addWidget(make_label(QStringLiteral("Stundenplan-CSV sicher und automatisch konvertieren"),
                                     colors::HEADER_SUBTITLE, 10, false, QStringLiteral("header_subtitle"),
                                     header.band));
    text_block->addStretch(1);
    row->addLayout(text_block, 1);

    row->addWidget(build_badge(header.band, badge_resource, header.badge_image_shown), 0, Qt::AlignVCenter);
    return header;
}

/// A button of the window: its object name, the description a screen reader adds to its text (the
/// name it says is the text shown), its bold font and style; reached with Tab and the mouse.
template <typename Button>
Button* dressed(Button* button, const QString& name, const QString& description, int point_size, const QString& style) {
    button->setObjectName(name);
    button->setAccessibleDescription(description);
    button->setFont(ui_font(point_size, true));
    button->setStyleSheet(style);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

InputCard build_input_card(QWidget* body) {
    InputCard input;
    input.card = new Panel(colors::CARD, colors::BORDER, QStringLiteral("input_card"), body);
    auto* grid = new QGridLayout(input.card);
    grid->setContentsMargins(input.card->inner(CARD_SIDE_PADDING, 20, CARD_SIDE_PADDING, 20));
    grid->setHorizontalSpacing(20);
    grid->setVerticalSpacing(0);
    grid->setColumnStretch(0, 1);
    grid->addWidget(make_label(QStringLiteral("1  WinStupas-Datei"), colors::TEXT, 12, true,
                               QStringLiteral("input_title"), input.card),
                    0, 0, 1, 2);
    input.file_line = make_name_line(NO_FILE_TEXT, colors::TEXT, QStringLiteral("file_var"), input.card);
    input.file_line->setContentsMargins(0, 13, 0, 1);
    grid->addWidget(input.file_line, 1, 0);
    input.detail_line =
        clipped(make_label(START_DETAIL_TEXT, colors::MUTED, 9, false, QStringLiteral("file_detail_var"), input.card));
    grid->addWidget(input.detail_line, 2, 0);
    input.choose_button = dressed(new QPushButton(QStringLiteral("CSV auswählen …"), input.card),
                                  QStringLiteral("choose_button"), CHOOSE_SHORTCUT_TEXT, 10, secondary_style());
    grid->addWidget(input.choose_button, 1, 1, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
    return input;
}

OutputCard build_output_card(QWidget* body) {
    OutputCard output;
    output.card = new Panel(colors::CARD, colors::BORDER, QStringLiteral("output_card"), body);
    auto* lines = new QVBoxLayout(output.card);
    lines->setContentsMargins(output.card->inner(CARD_SIDE_PADDING, 16, CARD_SIDE_PADDING, 16));
    lines->setSpacing(0);
    lines->addWidget(make_label(QStringLiteral("2  Schulportal-Ausgabe"), colors::TEXT, 12, true,
                                QStringLiteral("output_title"), output.card));
    output.output_line = make_name_line(NO_OUTPUT_TEXT, colors::BLUE, QStringLiteral("output_var"), output.card);
    output.output_line->setContentsMargins(0, 9, 0, 1);
    lines->addWidget(output.output_line);
    lines->addWidget(make_label(QStringLiteral("Wird automatisch im Ordner der Quelldatei gespeichert."), colors::MUTED,
                                9, false, QStringLiteral("output_hint"), output.card));
    return output;
}

ActionRow build_action_row(QWidget* body) {
    ActionRow action;
    action.row = new QWidget(body);
    action.row->setObjectName(QStringLiteral("action_row"));
    auto* items = new QHBoxLayout(action.row);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(0);
    // Named before it gets its text: Qt settles a widget's accessible role (here a status bar) when
    // the first text change is told to screen readers.
    action.status_line =
        clipped(styled(new QLabel(action.row), colors::MUTED, 9, false, QStringLiteral("status_label")));
    action.status_line->setText(READY_STATUS);
    items->addWidget(action.status_line, 1, Qt::AlignVCenter);
    action.convert_button = dressed(new PrimaryButton(QStringLiteral("Jetzt konvertieren"), action.row),
                                    QStringLiteral("convert_button"), CONVERT_SHORTCUT_TEXT, 11, primary_style());
    items->addWidget(action.convert_button, 0, Qt::AlignVCenter);
    return action;
}

NotesCard build_notes_card(QWidget* window) {
    NotesCard notes;
    notes.card = new Panel(colors::NOTES_CARD, colors::NOTES_BORDER, QStringLiteral("notes_card"), window);
    auto* lines = new QVBoxLayout(notes.card);
    lines->setContentsMargins(notes.card->inner(NOTES_SIDE_PADDING, 10, NOTES_SIDE_PADDING, 10));
    lines->setSpacing(0);
    lines->addWidget(make_label(NOTES_TITLE, colors::NOTES_TITLE, 10, true, QStringLiteral("notes_title"), notes.card));
    lines->addSpacing(4);
    notes.view = new NotesView(notes.card);
    lines->addWidget(notes.view);
    // The same ring as on the buttons: navy stands out against the card and its yellow border.
    notes.card->show_focus_of(notes.view, colors::NAVY);
    return notes;
}

Panel* build_footer(QWidget* window) {
    auto* footer = new Panel(colors::FOOTER, std::nullopt, QStringLiteral("footer_band"), window);
    footer->setFixedHeight(FOOTER_HEIGHT);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(SIDE_MARGIN, 0, SIDE_MARGIN, 0);
    row->addWidget(make_label(QStringLiteral("WinStupas → SPH · CSV-Konverter"), colors::MUTED, 8, false,
                              QStringLiteral("footer_left"), footer),
                   0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(
        make_label(QStringLiteral("Coded by Tovask"), colors::MUTED, 8, false, QStringLiteral("footer_right"), footer),
        0, Qt::AlignVCenter);
    return footer;
}

}  // namespace kalvero
