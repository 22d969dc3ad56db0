#pragma once

#include <QString>

class QWidget;

namespace kalvero {

/// Object name of the window's notification, which carries the results a screen reader says.
inline const QString ANNOUNCER_NAME = QStringLiteral("announcer");

/// Gives the window's parts the roles screen readers look for, once per program: the window a
/// frame (its title is what a reader's "read the title" command says), the status line a status
/// bar, the announcer a notification.
void install_accessible_roles();

/// How often a screen reader has asked for the announcer's name since the program started.
int announcer_name_reads();

/// A text shown in the window as a screen reader should say it: the dash after "Fertig" and the
/// middle dots between the parts become commas, and a closing ellipsis is left out. Readers speak
/// these signs by their names ("Bindestrich", "Mittelpunkt") at their usual punctuation level.
QString spoken_text(const QString& shown);

/// The folder of `path` as said aloud: its name, or the whole path where it has none (a drive or
/// the root).
QString spoken_folder(const QString& path);

}  // namespace kalvero
