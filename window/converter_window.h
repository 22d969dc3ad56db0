#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

#include <QPointF>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "engine/core/conversion_run.h"
#include "engine/core/source_check.h"
#include "engine/files/conversion_run.h"
#include "engine/files/source_check.h"
#include "window/badge.h"
#include "window/dialogs.h"
#include "window/panels.h"

class QApplication;
class QLabel;
class QScreen;

namespace kalvero {

class NotesView;

/// The conversion the window runs; kalvero::convert_file unless a test passes another.
using ConvertHook =
    std::function<ConversionResult(const std::filesystem::path& input, const std::filesystem::path& output)>;

/// How the window reads a chosen file, once, for its header, encoding and record count;
/// kalvero::inspect_source unless a test passes another.
using InspectHook = std::function<SourceInspection(const std::filesystem::path& input)>;

/// Fusion style with its own palette, so that the window looks the same on every system, German
/// numbers and dates, and Qt's German texts for its own dialogs: compiled into the program (on
/// Windows), from Qt's translations folder (the package depends on Qt's translations) or from a
/// "translations" folder beside the program.
void prepare_application(QApplication& app);

/// What a test or the screenshot tool may replace in the window.
struct WindowOptions {
    /// Runs the conversion; kalvero::convert_file when empty.
    ConvertHook convert;
    /// Reads a chosen file for its header, encoding and record count; kalvero::inspect_source when
    /// empty.
    InspectHook inspect;
    /// The badge image; the text badge stands in when it cannot be loaded.
    QString badge_resource = BADGE_RESOURCE;
    /// Whether a screen reader may be listening; QAccessible::isActive when empty.
    std::function<bool()> reader_listening;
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
    /// Shown and moved: the window fits its screen's work area (fit_to_screen).
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    /// Enter and Return press the focused button, as Space does; a button reached with Tab shows its
    /// tooltip with the shortcut.
    bool eventFilter(QObject* watched, QEvent* event) override;
    /// While a conversion runs the focus stays where it is: the disabled buttons do not hand it on.
    bool focusNextPrevChild(bool next) override;

private:
    void build_layout(const QString& badge_resource);
    void build_announcer();
    /// Follows the work area of the screen the window is on.
    void watch_screen(QScreen* screen);
    /// The full height where the work area holds it, else the room the work area leaves (the free
    /// room below the action row gives way), but never less than the content needs; with `place`
    /// the window is moved into the work area as well.
    void fit_to_screen(bool place);
    QWidget* build_body();
    void connect_actions();
    std::optional<ConversionResult> run_conversion(QString& failure);
    void show_result(const ConversionResult& result, bool replaced);
    void refuse_input(const QString& message);
    /// Refuses a drop that holds no single file, with an error box; nothing changes.
    void refuse_drop(const QString& message);
    /// Sets each button's hover state from the pointer's place (none: outside the window).
    void sync_hover(std::optional<QPointF> pointer);
    /// Shows the check notes of `file` (none: notes of no file, the empty notes).
    void set_notes(const QString& text, const QString& file = {});
    void update_buttons();
    /// Says `text` to a screen reader without moving the focus: a notification that appears.
    void announce(const QString& text);
    /// Lets a screen reader ask for the notification's text before the window stops answering.
    void wait_for_reader();
    /// Where the output goes, as said aloud: its name and its folder.
    QString spoken_output_place() const;
    /// The accessible descriptions and names of the lines, after what they show now.
    void describe_lines();
    /// After a dialog or box: the window active again and `target` focused, whatever the window
    /// manager did meanwhile; checked again from the event loop until it holds.
    void return_focus_to(QWidget* target);
    void check_focus();

    Dialogs& dialogs_;
    ConvertHook convert_hook_;
    InspectHook inspect_hook_;
    std::function<bool()> reader_listening_;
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
    QWidget* announcer_ = nullptr;
    /// How often a screen reader had asked for the announcer's name when it last appeared.
    int announced_reads_ = 0;
    QPointer<QWidget> focus_target_;
    QMetaObject::Connection screen_connection_;
    bool screen_watched_ = false;
    const QObject* tip_pending_ = nullptr;
    int focus_checks_ = 0;
};

}  // namespace kalvero
