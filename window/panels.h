#pragma once

#include <optional>

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QPushButton>
#include <QString>
#include <QWidget>

class QLabel;

namespace kalvero {

class NotesView;

/// The window's colours.
namespace colors {
inline const QColor BG{0xf4, 0xf6, 0xf9};
inline const QColor CARD{0xff, 0xff, 0xff};
inline const QColor NAVY{0x17, 0x32, 0x4d};
inline const QColor BLUE{0x25, 0x63, 0xeb};
inline const QColor BLUE_HOVER{0x1d, 0x4e, 0xd8};
inline const QColor TEXT{0x17, 0x20, 0x33};
inline const QColor MUTED{0x6b, 0x72, 0x80};
inline const QColor BORDER{0xd9, 0xde, 0xe7};
inline const QColor SUCCESS{0x17, 0x80, 0x3d};
inline const QColor HEADER_KICKER{0x9f, 0xc1, 0xe3};
inline const QColor HEADER_SUBTITLE{0xd7, 0xe4, 0xf1};
inline const QColor SECONDARY_FACE{0xee, 0xf2, 0xf7};
inline const QColor SECONDARY_HOVER{0xe2, 0xe8, 0xf0};
inline const QColor PRIMARY_DISABLED_FACE{0xae, 0xb8, 0xc7};
inline const QColor PRIMARY_DISABLED_TEXT{0xf4, 0xf6, 0xf9};
inline const QColor NOTES_CARD{0xff, 0xfa, 0xf0};
inline const QColor NOTES_BORDER{0xe7, 0xc5, 0x6a};
inline const QColor NOTES_TITLE{0x7a, 0x55, 0x10};
inline const QColor NOTES_TEXT{0x5c, 0x4a, 0x22};
inline const QColor FOOTER{0xe9, 0xed, 0xf3};
}  // namespace colors

inline constexpr int WINDOW_WIDTH = 780;
inline constexpr int WINDOW_HEIGHT = 700;
inline constexpr int HEADER_HEIGHT = 155;
inline constexpr int FOOTER_HEIGHT = 64;
/// Space between the window's left and right edges and the header's text, the body, the
/// check-notes card and the footer's text.
inline constexpr int SIDE_MARGIN = 36;
/// Space above the check-notes card (below the body) and below it (above the footer band).
inline constexpr int NOTES_CARD_GAP = 10;
/// Space between the input and output cards' borders and their text, left and right.
inline constexpr int CARD_SIDE_PADDING = 22;
/// Space between the check-notes card's border and its title and notes, left and right.
inline constexpr int NOTES_SIDE_PADDING = 16;
/// Width at which the check notes wrap.
inline constexpr int NOTES_WRAP_WIDTH = 680;

/// What the lines show before a file is chosen, and the output line while none is usable.
inline const QString NO_FILE_TEXT = QStringLiteral("Noch keine Datei ausgewählt");
inline const QString START_DETAIL_TEXT = QStringLiteral("WinStupas-CSV auswählen, um zu beginnen.");
inline const QString NO_OUTPUT_TEXT = QStringLiteral("–");
inline const QString READY_STATUS = QStringLiteral("Bereit");
/// The check-notes card's title, and the notes' name while they belong to no file.
inline const QString NOTES_TITLE = QStringLiteral("Prüfhinweise");
/// What a screen reader says for the output line while it shows NO_OUTPUT_TEXT.
inline const QString NO_OUTPUT_SPOKEN = QStringLiteral("Noch keine Ausgabedatei");
/// The shortcuts as the window's and the buttons' descriptions name them, without a colon, which
/// screen readers would say as a word. The choose button, which has the focus when the window opens,
/// also names how the window closes.
#ifdef Q_OS_WIN
inline const QString CHOOSE_SHORTCUT_TEXT = QStringLiteral("Tastenkürzel Strg+O");
inline const QString WINDOW_SHORTCUTS_TEXT =
    QStringLiteral("Tastenkürzel Strg+O wählt eine Datei, Strg+Eingabe konvertiert, Alt+F4 schließt das Fenster.");
#else
inline const QString CHOOSE_SHORTCUT_TEXT = QStringLiteral("Tastenkürzel Strg+O. Strg+Q schließt das Fenster.");
inline const QString WINDOW_SHORTCUTS_TEXT = QStringLiteral(
    "Tastenkürzel Strg+O wählt eine Datei, Strg+Eingabe konvertiert, Strg+Q oder Strg+W schließt das Fenster.");
#endif
inline const QString CONVERT_SHORTCUT_TEXT = QStringLiteral("Tastenkürzel Strg+Eingabe");

/// The user-interface font at a point size, bold or regular.
QFont ui_font(int point_size, bool bold);

/// Sets the colour of a widget's text.
void set_text_color(QWidget* widget, const QColor& color);

/// A rectangle in one colour, optionally with a 1-pixel border. Drawn by hand so that the border
/// is exactly one window pixel at any scaling.
class Panel : public QWidget {
public:
    Panel(const QColor& fill, std::optional<QColor> border, const QString& name, QWidget* parent);

    /// Layout margins for a given inner space, the border included.
    QMargins inner(int left, int top, int right, int bottom) const;

    /// While `widget` has the keyboard focus, the border is drawn as a 2-pixel ring in `ring`,
    /// inside the panel: the panel keeps its size and its content its place.
    void show_focus_of(QWidget* widget, const QColor& ring);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QColor fill_;
    std::optional<QColor> border_;
    QWidget* focus_source_ = nullptr;
    QColor ring_;
};

/// Draws a ring of two pixels in `ring` around `button`, one pixel outside it, while the button has
/// the keyboard focus. The ring is painted by `canvas`, an ancestor of the button with room around
/// it, so that the button keeps its size, face and text.
void ring_outside(QWidget* button, QWidget* canvas, const QColor& ring);

/// The blue button. Its face follows the pointer also while it is disabled: a button disabled
/// under the pointer keeps the hover face (with the disabled text colour). Style sheets match
/// :hover only on enabled widgets, so the pointer is tracked in the property "pointerInside".
class PrimaryButton : public QPushButton {
    Q_OBJECT
public:
    explicit PrimaryButton(const QString& text, QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;

private:
    void set_pointer_inside(bool inside);
};

/// The navy header band with the title lines and the badge.
struct HeaderBand {
    Panel* band = nullptr;
    /// True when the badge image is shown, false when the text badge stands in.
    bool badge_image_shown = false;
};
HeaderBand build_header(QWidget* window, const QString& badge_resource);

/// Card 1: the chosen file's line, its detail line and the choose button.
struct InputCard {
    Panel* card = nullptr;
    QLabel* file_line = nullptr;
    QLabel* detail_line = nullptr;
    QPushButton* choose_button = nullptr;
};
InputCard build_input_card(QWidget* body);

/// Card 2: the output file's line and the hint where it is saved.
struct OutputCard {
    Panel* card = nullptr;
    QLabel* output_line = nullptr;
};
OutputCard build_output_card(QWidget* body);

/// The status line and the convert button.
struct ActionRow {
    QWidget* row = nullptr;
    QLabel* status_line = nullptr;
    PrimaryButton* convert_button = nullptr;
};
ActionRow build_action_row(QWidget* body);

/// The check-notes card: its title and the notes.
struct NotesCard {
    Panel* card = nullptr;
    NotesView* view = nullptr;
};
NotesCard build_notes_card(QWidget* window);

/// The footer band with its two lines.
Panel* build_footer(QWidget* window);

}  // namespace kalvero
