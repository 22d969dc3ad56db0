#!/usr/bin/python3
"""The program's window on a real desktop: Xvfb, the window manager openbox, keys typed by xdotool
and, for the accessibility part, the AT-SPI bus that screen readers such as Orca listen to.

    desktop_test.py PROGRAM EXAMPLE keyboard|accessibility|small_screen

keyboard: after the file dialog, however it closes, the window is active and the next step has the
focus, which the keys show: Return on the convert button converts, Return on the choose button
opens the dialog again. The path is typed into the dialog's name field, whose completion list is
open when Return is pressed, several times over, since what went wrong there depended on timing.
Ctrl+Q closes the window.

small_screen: a screen of 1920 × 1080 with a panel that reserves 72 pixels at its bottom, the
window at the scale factors 1, 1.25, 1.5 and 2: within the work area wherever its content fits.

accessibility: names, roles and descriptions of every part of the window as a screen reader gets
them, the focus events after the dialog and the error box, the notification that carries the end of
a conversion, and the line-by-line reading of the check notes.

Exits with 77 (skipped) when Xvfb or openbox cannot be started here, saying why."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
# Window titles as xdotool finds them: the program's own title, and Qt's titles, whose "ä" an X
# server may hold in Latin-1 or UTF-8 depending on the locale.
MAIN_TITLE = "Kalvero Konverter"
DIALOG_TITLE = "^WinStupas-CSV ausw.+hlen$"
ERROR_TITLE = "^Falsche Datei$"
# The height the window's content needs at the least, in logical pixels (599 measured with DejaVu Sans).
NEEDED_HEIGHT = 600
SHORTCUTS = "Tastenkürzel Strg+O wählt eine Datei, Strg+Eingabe konvertiert, Strg+Q oder Strg+W schließt das Fenster."


def fail(message):
    print("FEHLER: " + message, file=sys.stderr, flush=True)
    for window in xdotool("search", "--onlyvisible", "--name", ""):
        print("  sichtbar: %s %s" % (window, " ".join(xdotool("getwindowname", window))), file=sys.stderr)
    print("  aktiv: %s" % active_window(), file=sys.stderr)
    sys.exit(1)


def skip(message):
    print("ÜBERSPRUNGEN: " + message, flush=True)
    sys.exit(SKIP)


def wait_until(condition, seconds, what, pump=None):
    deadline = time.monotonic() + seconds
    while True:
        if pump is not None:
            pump()
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            fail("nach %s s nicht eingetreten: %s" % (seconds, what))
        time.sleep(0.05)


class Desktop:
    """An X server of its own with openbox on it; ended with the test."""

    def __init__(self, work, size="1280x1024"):
        self.processes = []
        for tool in ("Xvfb", "openbox", "xdotool"):
            if shutil.which(tool) is None:
                skip("%s fehlt (Pakete xvfb, openbox, xdotool)" % tool)
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", size + "x24",
                                 "-nolisten", "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.processes.append(xvfb)
        with os.fdopen(read_end) as display:
            number = display.readline().strip()
        if not number:
            self.close()
            skip("Xvfb ist nicht gestartet")
        os.environ["DISPLAY"] = ":" + number
        openbox = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                   stderr=open(os.path.join(work, "openbox.log"), "w"))
        self.processes.append(openbox)
        # Once openbox manages the screen it tells the number of desktops.
        deadline = time.monotonic() + 10
        while subprocess.run(["xdotool", "get_num_desktops"], capture_output=True).returncode != 0:
            if openbox.poll() is not None or time.monotonic() > deadline:
                self.close()
                skip("openbox ist nicht gestartet: " + open(os.path.join(work, "openbox.log")).read())
            time.sleep(0.1)

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.split()


def visible_windows(title=None, pid=None):
    args = ["search", "--onlyvisible"]
    if pid is not None:
        args += ["--pid", str(pid)]
    args += ["--name", title if title is not None else ""]
    return xdotool(*args)


def active_window():
    found = xdotool("getactivewindow")
    return found[0] if found else None


def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", "--delay", "60", *keys], check=True)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "25", text], check=True)


class Program:
    def __init__(self, program, work):
        env = dict(os.environ, HOME=work, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        for name in ("QT_QPA_PLATFORM", "QT_SCALE_FACTOR"):
            env.pop(name, None)
        if "KALVERO_SCALE" in env:
            env["QT_SCALE_FACTOR"] = env.pop("KALVERO_SCALE")
        self.process = subprocess.Popen([program], env=env, cwd=work)
        self.window = wait_until(lambda: (visible_windows("^%s$" % MAIN_TITLE, self.process.pid) or [None])[0], 30,
                                 "das Fenster erscheint")
        wait_until(lambda: active_window() == self.window, 10, "das Fenster ist aktiv")
        # Keys typed while the window is still being set up may be lost.
        time.sleep(1.5)

    def windows(self):
        return visible_windows(pid=self.process.pid)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def open_dialog_with(keys, pump=None):
    key(*keys)
    return wait_until(lambda: (visible_windows(DIALOG_TITLE) or [None])[0], 15, "der Dateidialog öffnet sich", pump)


def type_path_with_completion_open(program, path, pump=None):
    """Types the path into the dialog's name field, which has the focus when the dialog opens, and
    waits until the name completion's list is open beside the window and the dialog."""
    before = len(program.windows())
    type_text(path)
    wait_until(lambda: len(program.windows()) > before, 10, "die Liste der Namensergänzung ist offen", pump)


def dialog_closed(pump=None):
    wait_until(lambda: not visible_windows(DIALOG_TITLE), 15, "der Dateidialog ist zu", pump)


def window_has_keyboard(program, pump=None):
    wait_until(lambda: active_window() == program.window, 10, "das Fenster ist wieder aktiv", pump)


def keyboard_part(program_path, example, work):
    plan = os.path.join(work, "plan.csv")
    shutil.copy(example, plan)
    # A second name that begins alike, so that the completion offers a list.
    shutil.copy(example, os.path.join(work, "plan_alt.csv"))
    broken = os.path.join(work, "kaputt.csv")
    with open(broken, "w") as file:
        file.write("kein Stundenplan\r\n")
    output = os.path.join(work, "plan_SPH.csv")
    program = Program(program_path, work)
    try:
        for attempt in range(1, 5):
            # Accepted: the convert button has the focus, Return on it converts.
            if os.path.exists(output):
                os.remove(output)
            open_dialog_with(["ctrl+o"] if attempt % 2 else ["Return"])
            type_path_with_completion_open(program, plan)
            key("Return")
            dialog_closed()
            window_has_keyboard(program)
            time.sleep(0.3)
            key("Return")
            wait_until(lambda: os.path.exists(output) and os.path.getsize(output) > 0, 15,
                       "Versuch %d: Return nach dem Dateidialog konvertiert (Fokus auf „Jetzt konvertieren“)" % attempt)
            print("Versuch %d: angenommen, Fokus auf „Jetzt konvertieren“" % attempt, flush=True)

            # Cancelled with Escape: the choose button has the focus, Return opens the dialog again.
            open_dialog_with(["ctrl+o"])
            key("Escape")
            dialog_closed()
            window_has_keyboard(program)
            time.sleep(0.3)
            open_dialog_with(["Return"])
            key("Escape")
            dialog_closed()
            print("Versuch %d: abgebrochen, Fokus auf „CSV auswählen …“" % attempt, flush=True)

            # Refused: after the error box the choose button has the focus.
            open_dialog_with(["ctrl+o"])
            type_path_with_completion_open(program, broken)
            key("Return")
            box = wait_until(lambda: (visible_windows(ERROR_TITLE) or [None])[0], 15, "die Fehlermeldung")
            wait_until(lambda: active_window() == box, 10, "die Fehlermeldung hat die Tastatur")
            key("Return")
            wait_until(lambda: not visible_windows(ERROR_TITLE), 10, "die Fehlermeldung ist zu")
            window_has_keyboard(program)
            time.sleep(0.3)
            open_dialog_with(["Return"])
            key("Escape")
            dialog_closed()
            window_has_keyboard(program)
            print("Versuch %d: abgelehnt, Fokus auf „CSV auswählen …“" % attempt, flush=True)

        key("ctrl+q")
        wait_until(lambda: program.process.poll() is not None, 10, "Strg+Q schließt das Fenster")
        if program.process.returncode != 0:
            fail("das Programm endete mit Status %d" % program.process.returncode)
    finally:
        program.close()


class Accessibility:
    """The AT-SPI registry as a screen reader sees it, with the events it hears."""

    def __init__(self):
        try:
            import pyatspi
            from gi.repository import GLib
        except ImportError as error:
            fail("pyatspi fehlt (Paket python3-pyatspi): %s" % error)
        self.pyatspi = pyatspi
        self.context = GLib.MainContext.default()
        self.events = []
        self.listen("focus:")

    def listen(self, kind):
        """Events of this kind from now on. Each event costs the test round trips to the program, so
        only the kinds a step needs are heard; Qt learns of the new listener through the registry."""
        self.pyatspi.Registry.registerEventListener(self.record, kind)
        self.settle(1.5)

    def record(self, event):
        try:
            source = event.source
            # Only what the checks need: each question is a round trip to the program.
            focus = event.type.startswith("focus:")
            self.events.append((event.type, event.detail1, source.getRoleName(), source.name or "",
                                source.description or "" if focus else "", self.dialog_of(source) if focus else ""))
        except Exception:  # the source has gone meanwhile
            pass

    def dialog_of(self, accessible):
        while accessible is not None:
            if accessible.getRole() in (self.pyatspi.ROLE_ALERT, self.pyatspi.ROLE_DIALOG):
                return "%s:%s" % (accessible.getRoleName(), accessible.name)
            accessible = accessible.parent
        return ""

    def pump(self):
        while self.context.pending():
            self.context.iteration(False)

    def settle(self, seconds=0.5):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.pump()
            time.sleep(0.02)

    def frame(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is None:
                continue
            for child in app:
                if child is not None and child.name == MAIN_TITLE:
                    return child
        return None

    def parts(self, root):
        """(role, name, description) of every part that is showing, in tree order."""
        found = []
        for child in root:
            if child is None or not child.getState().contains(self.pyatspi.STATE_SHOWING):
                continue
            found.append((child.getRoleName(), child.name or "", child.description or ""))
            found.extend(self.parts(child))
        return found

    def since(self, start, kind, **match):
        hits = []
        for event in self.events[start:]:
            kind_, detail, role, name, description, dialog = event
            if not kind_.startswith(kind):
                continue
            fields = dict(detail=detail, role=role, name=name, description=description, dialog=dialog)
            if all(value(fields[field]) if callable(value) else fields[field] == value
                   for field, value in match.items()):
                hits.append(event)
        return hits

    def expect(self, start, what, kind, seconds=30, **match):
        try:
            return wait_until(lambda: self.since(start, kind, **match), seconds, what, self.pump)
        except SystemExit:
            print("  %d Ereignisse seitdem" % (len(self.events) - start), file=sys.stderr)
            for event in self.events[start:][-20:]:
                print("  Ereignis: %r" % (event,), file=sys.stderr)
            raise


def accessibility_part(program_path, example, work):
    atspi = Accessibility()
    plan = os.path.join(work, "plan.csv")
    shutil.copy(example, plan)
    shutil.copy(example, os.path.join(work, "plan_alt.csv"))
    broken = os.path.join(work, "kaputt.csv")
    with open(broken, "w") as file:
        file.write("kein Stundenplan\r\n")
    program = Program(program_path, work)
    try:
        frame = wait_until(atspi.frame, 15, "das Fenster im Baum der Barrierefreiheit", atspi.pump)
        # The reader's commands for the title and the status bar look for a frame and a status bar.
        if frame.getRoleName() != "frame":
            fail("das Fenster hat die Rolle %r, nicht „frame“" % frame.getRoleName())
        if frame.description != SHORTCUTS:
            fail("die Beschreibung des Fensters ist %r" % frame.description)
        parts = atspi.parts(frame)
        expected = [
            ("push button", "CSV auswählen …", "Tastenkürzel Strg+O. Strg+Q schließt das Fenster."),
            ("push button", "Jetzt konvertieren", "Tastenkürzel Strg+Eingabe"),
            ("label", "Noch keine Datei ausgewählt", ""),
            ("label", "WinStupas-CSV auswählen, um zu beginnen.", "Hinweis"),
            ("label", "Noch keine Ausgabedatei", ""),
            ("status bar", "Bereit", ""),
            ("text", "Prüfhinweise", ""),
            ("image", "Autorenzeichen", ""),
            ("label", "KALVERO", ""),
            ("label", "WinStupas → Schulportal Hessen", ""),
            ("label", "Stundenplan-CSV sicher und automatisch konvertieren", ""),
            ("label", "1  WinStupas-Datei", ""),
            ("label", "2  Schulportal-Ausgabe", ""),
            ("label", "Wird automatisch im Ordner der Quelldatei gespeichert.", ""),
            ("label", "Prüfhinweise", ""),
            ("label", "WinStupas → SPH · CSV-Konverter", ""),
            ("label", "Coded by Tovask", ""),
        ]
        for part in expected:
            if part not in parts:
                fail("im Baum fehlt %r; gefunden: %r" % (part, [p for p in parts if p[1]]))
        credits = [p for p in parts if "Coded by Tovask" in p[1] or "Coded by Tovask" in p[2]]
        if len(credits) != 1:
            fail("„Coded by Tovask“ wird %d-mal vorgelesen: %r" % (len(credits), credits))
        named = [p for p in parts if p[0] in ("push button", "label", "status bar", "text", "image") and not p[1]]
        if named:
            fail("Teile ohne Namen: %r" % named)
        print("Baum: %d Teile mit Namen und Rollen wie erwartet" % len(parts), flush=True)

        # A file chosen with the keyboard: the focus comes to the convert button, whose description
        # names the file and its count.
        start = len(atspi.events)
        open_dialog_with(["ctrl+o"], atspi.pump)
        type_path_with_completion_open(program, plan, atspi.pump)
        key("Return")
        folder = os.path.basename(work)
        atspi.expect(start, "Fokus auf „Jetzt konvertieren“ mit der Datei und dem Ordner in der Beschreibung",
                     "focus:", role="push button", name="Jetzt konvertieren",
                     description=lambda d: d.startswith("Datei plan.csv, ") and " Datensätze, " in d
                     and d.endswith("Ausgabe plan_SPH.csv im Ordner %s. Tastenkürzel Strg+Eingabe" % folder))
        print("Datei gewählt: Fokus auf „Jetzt konvertieren“, Beschreibung nennt die Datei", flush=True)

        # Converted: a notification says that it runs, heard before the conversion holds the window,
        # and one appears with the result and where the file went; the focus does not move.
        atspi.listen("object:state-changed:showing")
        start = len(atspi.events)
        key("ctrl+Return")
        done = atspi.expect(start, "eine Benachrichtigung mit dem Ergebnis", "object:state-changed:showing",
                            detail=1, role="notification", name=lambda n: n.startswith("Fertig, "))
        said = [event[3] for event in atspi.since(start, "object:state-changed:showing", detail=1,
                                                   role="notification")]
        if said[:1] != ["Konvertierung läuft"] or " im Ordner %s." % folder not in said[-1]:
            fail("die Benachrichtigungen waren %r" % said)
        atspi.settle()
        if atspi.since(start, "focus:"):
            fail("die Konvertierung bewegt den Fokus: %r" % atspi.since(start, "focus:"))
        print("Konvertiert: Benachrichtigung „%s“" % done[-1][3], flush=True)

        # The notes: reached with Tab, read line by line with the arrow keys.
        start = len(atspi.events)
        key("Tab")
        atspi.expect(start, "Fokus auf den Prüfhinweisen", "focus:", role="text", name="Prüfhinweise zu plan.csv")
        atspi.listen("object:text-caret-moved")
        start = len(atspi.events)
        key("Down")
        atspi.expect(start, "die Pfeiltaste bewegt die Einfügemarke in den Prüfhinweisen", "object:text-caret-moved",
                     role="text", name="Prüfhinweise zu plan.csv")
        print("Prüfhinweise: mit Tab erreicht, zeilenweise gelesen", flush=True)

        # Refused: the error box is an alert with the focus on its button; afterwards the focus is on
        # the choose button.
        start = len(atspi.events)
        open_dialog_with(["ctrl+o"], atspi.pump)
        type_path_with_completion_open(program, broken, atspi.pump)
        key("Return")
        atspi.expect(start, "die Fehlermeldung als Warnung mit dem Fokus auf OK", "focus:", role="push button",
                     dialog=lambda d: d.startswith("alert:"))
        start = len(atspi.events)
        key("Return")
        atspi.expect(start, "Fokus auf „CSV auswählen …“ nach der Fehlermeldung", "focus:", role="push button",
                     name="CSV auswählen …", description="Tastenkürzel Strg+O. Strg+Q schließt das Fenster.")
        print("Abgelehnt: Warnung, danach Fokus auf „CSV auswählen …“", flush=True)
        key("ctrl+w")
        wait_until(lambda: program.process.poll() is not None, 10, "Strg+W schließt das Fenster", atspi.pump)
    finally:
        program.close()


def xprop_numbers(*args):
    """The numbers of a property as xprop prints them ("NAME(CARDINAL) = 0, 0, 1280, 648")."""
    out = subprocess.run(["xprop", *args], capture_output=True, text=True).stdout
    if "=" not in out:
        return []
    return [int(n) for n in out.split("=", 1)[1].replace(",", " ").split()]


def small_screen_part(program_path, example, work):
    """A screen of 1920 × 1080 with a panel at the bottom that reserves 72 pixels, as Windows 11's
    taskbar at 150 %: at each scale factor the window lies wholly within the work area, and where the
    work area holds 700 pixels and the frame it has them."""
    if shutil.which("xprop") is None or shutil.which("xmessage") is None:
        skip("xprop oder xmessage fehlt (Pakete x11-utils)")
    panel = subprocess.Popen(["xmessage", "-name", "kalvero-panel", "-geometry", "1920x72+0+1008", "Leiste"])
    try:
        panel_window = wait_until(lambda: (xdotool("search", "--onlyvisible", "--classname", "kalvero-panel")
                                           or [None])[0], 10, "die Leiste erscheint")
        subprocess.run(["xprop", "-id", panel_window, "-f", "_NET_WM_STRUT_PARTIAL", "32c", "-set",
                        "_NET_WM_STRUT_PARTIAL", "0, 0, 0, 72, 0, 0, 0, 0, 0, 0, 0, 1919"], check=True)
        wait_until(lambda: xprop_numbers("-root", "_NET_WORKAREA")[:4] == [0, 0, 1920, 1008], 10,
                   "die Leiste hält 72 Pixel frei")
        for factor in ("1", "1.25", "1.5", "2"):
            os.environ["KALVERO_SCALE"] = factor
            program = Program(program_path, work)
            try:
                measure_in_work_area(program, float(factor))
                key("ctrl+q")
                wait_until(lambda: program.process.poll() is not None, 10, "Strg+Q schließt das Fenster")
            finally:
                program.close()
    finally:
        os.environ.pop("KALVERO_SCALE", None)
        panel.kill()
        panel.wait()


def measure_in_work_area(program, factor):
    time.sleep(1)
    left, right, top, bottom = xprop_numbers("-id", program.window, "_NET_FRAME_EXTENTS")
    geometry = subprocess.run(["xwininfo", "-id", program.window], capture_output=True, text=True).stdout
    fields = dict(line.strip().split(":", 1) for line in geometry.splitlines() if ":" in line)
    x, y = int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"])
    width, height = int(fields["Width"]), int(fields["Height"])
    area = xprop_numbers("-root", "_NET_WORKAREA")[:4]
    logical = round(height / factor)
    print("Faktor %s: Arbeitsfläche %d × %d, Rahmen oben %d unten %d, Fenster %d × %d Pixel bei y = %d "
          "(%d logische Pixel hoch), Rahmen endet bei y = %d" % (factor, area[2], area[3], top, bottom, width, height,
                                                                 y, logical, y + height + bottom), flush=True)
    if y - top < area[1] or x - left < area[0]:
        fail("Faktor %s: das Fenster beginnt außerhalb der Arbeitsfläche" % factor)
    if y + height + bottom > area[1] + area[3]:
        # Only where even the content alone is higher than the work area: then it starts at its top.
        needed = round(NEEDED_HEIGHT * factor)
        if height > needed + 1 or y - top != area[1]:
            fail("Faktor %s: das Fenster reicht über die Arbeitsfläche hinaus" % factor)
        print("Faktor %s: der Inhalt braucht mehr, als die Arbeitsfläche hält" % factor, flush=True)
    full = round(700 * factor)
    if area[3] - top - bottom >= full and abs(height - full) > 1:
        fail("Faktor %s: das Fenster ist %d statt %d Pixel hoch, obwohl die Arbeitsfläche es hält" % (factor, height, full))


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in ("keyboard", "accessibility", "small_screen"):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    program, example, part = sys.argv[1:]
    # A session bus of its own, on which the AT-SPI bus is started for the accessibility part.
    if os.environ.get("KALVERO_DESKTOP_BUS") != "1":
        if shutil.which("dbus-run-session") is None:
            fail("dbus-run-session fehlt (Paket dbus)")
        env = dict(os.environ, KALVERO_DESKTOP_BUS="1")
        sys.exit(subprocess.run(["dbus-run-session", "--", sys.executable, *sys.argv], env=env).returncode)
    work = tempfile.mkdtemp(prefix="kalvero-desktop-")
    desktop = Desktop(work, "1920x1080" if part == "small_screen" else "1280x1024")
    try:
        if part == "keyboard":
            keyboard_part(os.path.abspath(program), example, work)
        elif part == "small_screen":
            small_screen_part(os.path.abspath(program), example, work)
        else:
            accessibility_part(os.path.abspath(program), example, work)
    finally:
        desktop.close()
        shutil.rmtree(work, ignore_errors=True)
    print("OK", flush=True)


if __name__ == "__main__":
    main()
