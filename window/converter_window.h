#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

#include <QColor>
#include <QPointF>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "engine/conversion_run.h"
#include "window/dialogs.h"

class QApplication;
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
/// Width at which the check notes wrap.
inline constexpr int NOTES_WRAP_WIDTH = 680;

/// The conversion the window runs; kalvero::convert_file unless a test passes another.
using ConvertHook =
    std::function<ConversionResult(const std::filesystem::path& input, const std::filesystem::path& output)>;

/// How the window counts the records of a chosen file; kalvero::count_source_records unless a test
/// passes another.
using CountHook = std::function<std::size_t(const std::filesystem::path& input)>;

/// Fusion style with its own palette, so that the window looks the same on every system, German
/// numbers and dates, and Qt's German texts for its own dialogs: from Qt's translations folder (the
/// package depends on Qt's translations) or a "translations" folder beside the program.
void prepare_application(QApplication& app);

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

/// What a test or the screenshot tool may replace in the window.
struct WindowOptions {
    /// Runs the conversion; kalvero::convert_file when empty.
    ConvertHook convert;
    /// Counts the records of a chosen file; kalvero::count_source_records when empty.
    CountHook count_records;
    /// The badge image; the text badge stands in when it cannot be loaded.
    QString badge_resource = QStringLiteral(":/kalvero/badge.png");
};

/// The converter window: choose a WinStupas export, see it tested and counted, convert it.
class ConverterWindow : public QWidget {
    Q_OBJECT
public:
    using Options = WindowOptions;

    /// `dialogs` must outlive the window.
    explicit ConverterWindow(Dialogs& dialogs, WindowOptions options = {}, QWidget* parent = nullptr);
    ~ConverterWindow() override;

    /// Asks for a WinStupas file and tests it; cancelling changes nothing.
    void choose_input();
    /// Tests a file and, when it is usable, selects it; otherwise refuses it with an error box.
    /// The dialog and a file dropped onto the window both end here.
    void select_input(const QString& path);
    /// Converts the selected file; warns when there is none.
    void convert();
    /// Writes the status line, in SUCCESS colour for a success, else in MUTED.
    void set_status(const QString& text, bool success = false);

    const std::optional<std::filesystem::path>& selected_path() const noexcept { return selected_path_; }
    const std::optional<std::filesystem::path>& output_path() const noexcept { return output_path_; }
    bool converting() const noexcept { return converting_; }
    /// True when the badge image is shown, false when the text badge stands in.
    bool badge_image_shown() const noexcept { return badge_image_shown_; }
    /// Where the file dialog opens: the folder of the file chosen last, else the user's documents
    /// folder (the home folder when there is none).
    QString dialog_folder() const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    /// Enter and Return press the focused button, as Space does.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* build_header(const QString& badge_resource);
    QWidget* build_badge(QWidget* header, const QString& badge_resource);
    QWidget* build_body();
    QWidget* build_input_card(QWidget* body);
    QWidget* build_output_card(QWidget* body);
    QWidget* build_action_row(QWidget* body);
    QWidget* build_notes_card();
    QWidget* build_footer();
    void connect_actions();
    std::optional<ConversionResult> run_conversion(QString& failure);
    void show_result(const ConversionResult& result);
    void refuse_input(const QString& message);
    /// Sets each button's hover state from the pointer's place (none: outside the window).
    void sync_hover(std::optional<QPointF> pointer);
    void set_notes(const QString& text);
    void update_buttons();

    Dialogs& dialogs_;
    ConvertHook convert_hook_;
    CountHook count_hook_;
    std::optional<std::filesystem::path> selected_path_;
    std::optional<std::filesystem::path> output_path_;
    bool converting_ = false;
    bool badge_image_shown_ = false;
    QString last_folder_;

    QLabel* file_label_ = nullptr;
    QLabel* file_detail_label_ = nullptr;
    QLabel* output_label_ = nullptr;
    QLabel* status_label_ = nullptr;
    QWidget* notes_card_ = nullptr;
    NotesView* notes_view_ = nullptr;
    QPushButton* choose_button_ = nullptr;
    PrimaryButton* convert_button_ = nullptr;
};

}  // namespace kalvero
