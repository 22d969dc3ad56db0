#!/usr/bin/python3
"""The program's window as Debian's screen reader Orca speaks it: Orca runs on an X server of its
own (Xvfb with openbox), with the accessibility bus on a private session bus, and speaks through
speech-dispatcher into a synthesizer that only writes down what it receives (no sound device).
Keys come from xdotool. What Orca spoke is read from its debug log.

    orca_test.py PROGRAM EXAMPLE

The walk: start, Ctrl+O, the path typed, Return, the file summary, Ctrl+Return, the result, Tab to
the notes, Down, a refused file and Tab to the notes it left, a conversion that fails, Escape in the
file dialog, Orca's commands that read the title and the status line, Ctrl+Q. Each step waits, with
a generous bound, for what Orca has to say and then until Orca has been silent for a moment; the
lines of every step are printed. The faults found in what was said are listed together at the end.

Exits with 77 (skipped) where Xvfb, openbox or Orca cannot start here, saying why."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import tty

import desktop_test as desktop
from desktop_test import fail, key, skip, wait_until

# speech-dispatcher as Debian sets it up (symbols turned into words by its tables), with the writing
# synthesizer as its only output module.
SPEECH_DISPATCHER_CONF = """\
LogLevel 3
DefaultVolume 100
DefaultLanguage "de"
SymbolsPreproc "char"
SymbolsPreprocFile "gender-neutral.dic"
SymbolsPreprocFile "font-variants.dic"
SymbolsPreprocFile "symbols.dic"
SymbolsPreprocFile "emojis.dic"
SymbolsPreprocFile "orca.dic"
SymbolsPreprocFile "orca-chars.dic"
AudioOutputMethod "libao"
AddModule "heard" "sd_generic" "heard.conf"
DefaultModule heard
"""

# The synthesizer: appends each text it is given, one per line, to a file.
HEARD_CONF = """\
GenericExecuteSynth "printf '%%s\\\\n' \\'$DATA\\' >> %s"
AddVoice "de" "MALE1" "de"
DefaultVoice "de"
GenericLanguage "de" "de" "utf-8"
"""


def orca_settings():
    voice = {"established": True, "family": {"name": "de", "lang": "de", "dialect": "", "variant": None}}
    profile = ["Default", "default"]
    general = {
        "enableSpeech": True,
        "speechServerFactory": "speechdispatcherfactory",
        "voices": {"default": voice, "system": voice, "hyperlink": voice, "uppercase": {"average-pitch": 7.0}},
        # Orca's default punctuation level: symbols such as – and · are spoken as words.
        "verbalizePunctuationStyle": 1,
        # The typed path would be spelled letter by letter.
        "enableKeyEcho": False,
        "enableEchoByCharacter": False,
        "enableBraille": False,
        "enableSound": False,
        "profile": profile,
    }
    return {"general": general, "profiles": {"default": {"profile": profile, "pronunciations": {},
                                                          "keybindings": {}}},
            "pronunciations": {}, "keybindings": {}}


class Speech:
    """speech-dispatcher with the writing synthesizer, and Orca speaking through it."""

    def __init__(self, work):
        for tool in ("orca", "speech-dispatcher"):
            if shutil.which(tool) is None:
                skip("%s fehlt (Pakete orca, speech-dispatcher)" % tool)
        self.processes = []
        self.work = work
        self.log = os.path.join(work, "orca.log")
        self.heard = os.path.join(work, "heard.txt")
        try:
            self.start_speaking()
        except BaseException:
            self.close()
            raise

    def start_speaking(self):
        home, config, prefs = self.write_settings()
        work = self.work
        socket = os.path.join(work, "speechd.sock")
        self.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                        XDG_CACHE_HOME=os.path.join(home, ".cache"), SPEECHD_ADDRESS="unix_socket:" + socket,
                        LANGUAGE="de", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.start("speech-dispatcher", ["speech-dispatcher", "-s", "-t", "0", "-C", config, "-S", socket,
                                         "-L", work])
        self.wait_for_start("speech-dispatcher", lambda: os.path.exists(socket), 60)
        # Without --replace, which would end every other Orca of this user: where one runs, this one
        # refuses to start, and the test is skipped with Orca's reason.
        self.start("orca", ["orca", "-u", prefs, "--debug-file", self.debug_terminal()])
        self.orca = self.processes[-1]
        # Orca says that it is on once it listens to the desktop. A loaded machine may take its time.
        self.wait_for_start("orca", lambda: any(line.startswith("Bildschirmleser an") for line in spoken(self.log)),
                            180)

    def write_settings(self):
        """speech-dispatcher's settings with the writing synthesizer, and Orca's, in folders of
        their own; returns the home folder and the two settings folders."""
        home = os.path.join(self.work, "home")
        config = os.path.join(self.work, "speech-dispatcher")
        prefs = os.path.join(self.work, "orca")
        for folder in (home, os.path.join(config, "modules"), prefs):
            os.makedirs(folder, mode=0o700)
        with open(os.path.join(config, "speechd.conf"), "w") as file:
            file.write(SPEECH_DISPATCHER_CONF)
        with open(os.path.join(config, "modules", "heard.conf"), "w") as file:
            file.write(HEARD_CONF % self.heard)
        # libao's null driver: speech-dispatcher's modules open an audio output even when they play
        # nothing themselves.
        with open(os.path.join(home, ".libao"), "w") as file:
            file.write("default_driver=null\n")
        with open(os.path.join(prefs, "user-settings.conf"), "w") as file:
            json.dump(orca_settings(), file)
        return home, config, prefs

    def wait_for_start(self, name, started, seconds):
        """Skips the test where the process ends without starting, and fails where it hangs."""
        deadline = time.monotonic() + seconds
        while not started():
            if self.processes[-1].poll() is not None:
                skip("%s ist nicht gestartet: %s" % (name, self.tail(name)))
            if time.monotonic() > deadline:
                fail("%s ist nach %d s nicht bereit: %s" % (name, seconds, self.tail(name)))
            time.sleep(0.2)

    def debug_terminal(self):
        """A terminal for Orca's debug output, copied into the log: Orca writes its debug file in
        blocks, but line by line to a terminal, so every spoken line is in the log at once."""
        leader, follower = os.openpty()
        tty.setraw(follower)
        self.follower = follower
        log = open(self.log, "wb")

        def copy():
            while True:
                try:
                    data = os.read(leader, 65536)
                except OSError:
                    return
                if not data:
                    return
                log.write(data)
                log.flush()
        threading.Thread(target=copy, daemon=True).start()
        return os.ttyname(follower)

    def start(self, name, command):
        output = open(os.path.join(self.work, name + ".err"), "w")
        self.processes.append(subprocess.Popen(command, env=self.env, cwd=self.work, stdin=subprocess.DEVNULL,
                                               stdout=output, stderr=output))

    def tail(self, name):
        with open(os.path.join(self.work, name + ".err"), errors="replace") as file:
            return file.read()[-2000:]

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


# An entry of Orca's debug log that says what went to speech: the text in quotes, its voice after
# them. A text of several lines goes on in lines indented by 18 spaces.
SPOKEN = re.compile(r"^\d\d:\d\d:\d\d\.\d+ - SPEECH OUTPUT: '((?:.|\n {18})*?)'(?: voice=\w+)?\{[^\n]*\}$", re.M)


def spoken(log):
    try:
        with open(log, encoding="utf-8", errors="replace") as file:
            return [text.replace("\n" + " " * 18, "\n") for text in SPOKEN.findall(file.read())]
    except FileNotFoundError:
        return []


# speech-dispatcher's German symbol table, with which it turns symbols into words before the
# synthesizer gets the text.
SYMBOL_TABLE = "/usr/share/speech-dispatcher/locale/de/symbols.dic"
LEVELS = {"none": 0, "some": 1, "most": 2, "all": 3, "char": 4}
# Orca's default punctuation level, set above: symbols up to this level are spoken.
SPOKEN_LEVEL = LEVELS["most"]


def load_symbols(path):
    """The symbols that are spoken at Orca's level: [(pattern, word)], the patterns of whole
    expressions first, as speech-dispatcher tries them, then single symbols, longest first."""
    complex_patterns, words, section = [], {}, None
    with open(path, encoding="utf-8-sig") as file:
        for line in file:
            line = line.rstrip("\n")
            if line in ("complexSymbols:", "symbols:"):
                section = line
                continue
            if not line or line.startswith("#") or "\t" not in line:
                continue
            fields = line.split("\t")
            identifier = fields[0].replace("\\#", "#").replace("\\\\", "\\")
            if section == "complexSymbols:":
                complex_patterns.append((identifier, re.compile(fields[1])))
            elif section == "symbols:":
                level = fields[2].strip() if len(fields) > 2 and not fields[2].startswith("#") else "all"
                words[identifier] = (fields[1], LEVELS.get(level, LEVELS["all"]))
    table = [(pattern, words.get(identifier, ("", LEVELS["all"]))) for identifier, pattern in complex_patterns]
    simple = sorted((key for key in words if not any(key == name for name, _ in complex_patterns)), key=len,
                    reverse=True)
    table += [(re.compile(re.escape(key)), words[key]) for key in simple]
    return table


def symbol_words(text, table):
    """The symbols of the text that the synthesizer says as words, each with its word. Orca itself
    turns the ellipsis into words."""
    found, position = [], 0
    while position < len(text):
        if text[position] == "…":
            found.append(("…", "Punkt Punkt Punkt"))
            position += 1
            continue
        for pattern, (word, level) in table:
            match = pattern.match(text, position)
            if match and match.end() > position:
                if level <= SPOKEN_LEVEL and word.strip():
                    found.append((match.group(0), word))
                position = match.end()
                break
        else:
            position += 1
    return found


# What the synthesizer may say as the words of a symbol in the window's own wording: the names of
# files and folders are data and are said as they are written, and a key combination such as
# Strg+O is said "Strg plus O", as Orca says keys.
KEY_COMBINATION = re.compile(r"\bStrg\+\w+")


def wording_symbols(text, data, table):
    """The symbol words in the window's wording; names and keys stand in as a plain word, so that the
    punctuation around them is taken as it would be around a name."""
    for name in sorted(data, key=len, reverse=True):
        text = text.replace(name, "Name")
    return symbol_words(KEY_COMBINATION.sub("Taste", text), table)


class Walk:
    """The steps of one walk through the window, each with what Orca spoke for it."""

    def __init__(self, speech):
        self.speech = speech
        self.program = None
        self.steps = []

    def said(self):
        return spoken(self.speech.log)

    def step(self, name, action, *expected, seconds=180):
        """Does the action and waits until Orca has spoken lines that match each expected pattern and
        then has been silent for a while; returns the lines spoken since the action."""
        start = len(self.said())
        action()
        patterns = [re.compile(pattern) for pattern in expected]

        def heard():
            lines = self.said()[start:]
            return all(any(pattern.search(line) for line in lines) for pattern in patterns)
        wait_until(heard, seconds, "%s: Orca sagt %s; gesagt: %r" % (name, " und ".join(expected), self.said()[start:]),
                   self.check_orca)
        self.settle()
        lines = self.said()[start:]
        self.steps.append((name, lines))
        print("%s:" % name, flush=True)
        for line in lines:
            print("    „%s“" % line, flush=True)
        return lines

    def settle(self, quiet=2.5, seconds=30):
        """Waits until nothing new has been spoken for a while, so that the step's lines are complete."""
        deadline = time.monotonic() + seconds
        count, since = len(self.said()), time.monotonic()
        while time.monotonic() - since < quiet and time.monotonic() < deadline:
            self.check_orca()
            time.sleep(0.1)
            now = len(self.said())
            if now != count:
                count, since = now, time.monotonic()

    def check_orca(self):
        if self.speech.orca.poll() is not None:
            fail("Orca ist mitten im Gang beendet (Status %d)" % self.speech.orca.returncode)


MAIN_BUTTON = re.compile(r"^(CSV auswählen …|Jetzt konvertieren) Druckknopf\.?$")


def built_lines(lines):
    """The lines that the window builds for screen readers: notifications, the descriptions of the
    window and its buttons (said right after the button), and the check notes' name."""
    found = []
    for index, line in enumerate(lines):
        if line.startswith(("Benachrichtigung ", "Prüfhinweise", "Tastenkürzel")):
            found.append(line)
        elif MAIN_BUTTON.match(line) and index + 1 < len(lines) and not lines[index + 1].endswith("Druckknopf."):
            found.append(lines[index + 1])
    return found


def lines_with(lines, text):
    return [line for line in lines if text in line]


PROBLEMS = []


def check(condition, what, lines):
    """A fault in what was said; the walk goes on, so that one run shows every fault."""
    if not condition:
        PROBLEMS.append(what)
        print("FEHLER: %s; gesagt: %r" % (what, lines), file=sys.stderr, flush=True)
    return condition


def check_running_said(walk, before, lines):
    """The announcement that a conversion runs is said once where Orca got it (its debug log names
    the notification's events from the given offset on), and not at all where it was not sent."""
    with open(walk.speech.log, "rb") as file:
        file.seek(before)
        seen = "[notification | Konvertierung läuft]" in file.read().decode("utf-8", "replace")
    running = lines_with(lines, "Konvertierung läuft")
    check(len(running) == (1 if seen else 0), "„Konvertierung läuft“ wird %s und %d-mal gesagt" %
          ("an Orca gemeldet" if seen else "nicht gemeldet", len(running)), lines)


def double_orca_key():
    """KP_Enter pressed twice while Orca's key Insert is held, as Orca counts a double press."""
    subprocess.run(["xdotool", "keydown", "Insert", "key", "--delay", "80", "KP_Enter", "KP_Enter", "keyup", "Insert"],
                   check=True)


def choose_file(walk, name, path, *expected):
    """Ctrl+O, the path typed, Return: the steps of choosing a file in the dialog."""
    walk.step("%s: Strg+O" % name, lambda: desktop.open_dialog_with(["ctrl+o"]), "^WinStupas-CSV auswählen Dialog")
    walk.step("%s: Pfad getippt" % name, lambda: desktop.type_path_with_completion_open(walk.program, path))
    return walk.step("%s: Eingabe" % name, lambda: key("Return"), *expected)


def files(work, example):
    plan = os.path.join(work, "plan.csv")
    shutil.copy(example, plan)
    # A second name that begins alike, so that the dialog's name completion offers a list.
    shutil.copy(example, os.path.join(work, "plan_alt.csv"))
    # The output exists already: the window says that it is replaced.
    with open(os.path.join(work, "plan_SPH.csv"), "w") as file:
        file.write("eine ältere Ausgabe\r\n")
    broken = os.path.join(work, "kaputt.csv")
    with open(broken, "w") as file:
        file.write("kein Stundenplan\r\n")
    # A file whose output name is taken by a folder: its conversion fails.
    blocked = os.path.join(work, "ordner.csv")
    shutil.copy(example, blocked)
    os.mkdir(os.path.join(work, "ordner_SPH.csv"))
    return plan, broken, blocked


def walk_to_result(walk, plan, folder):
    """Start, a file chosen, converted, its notes read."""
    choose_file(walk, "Datei", plan, r"^Jetzt konvertieren Druckknopf", "plan\\.csv")
    summary = walk.steps[-1][1]
    described = lines_with(summary, "Datei plan.csv")
    if check(len(described) == 1, "die Beschreibung von „Jetzt konvertieren“ nennt die Datei einmal", summary):
        check(folder in described[0], "die Beschreibung nennt den Ordner „%s“" % folder, summary)
        check("ersetzt" in described[0], "die Beschreibung sagt, dass die vorhandene plan_SPH.csv ersetzt wird",
              summary)

    before = os.path.getsize(walk.speech.log)
    result = walk.step("Strg+Eingabe: Ergebnis", lambda: key("ctrl+Return"), "Fertig")
    check_running_said(walk, before, result)
    done = lines_with(result, "Fertig")
    if check(len(done) == 1, "das Ergebnis wird genau einmal gesagt", result):
        check("plan_SPH.csv" in done[0] and folder in done[0], "das Ergebnis nennt die Datei und den Ordner", result)
        check("ersetzt" in done[0], "das Ergebnis sagt, dass die vorhandene Datei ersetzt wurde", result)

    notes = walk.step("Tab zu den Prüfhinweisen", lambda: key("Tab"), "^Prüfhinweise")
    check(all("plan.csv" in line for line in lines_with(notes, "Prüfhinweise")),
          "der Name der Prüfhinweise nennt ihre Datei plan.csv", notes)
    walk.step("Pfeil runter", lambda: key("Down"), r"^• Zeile \d+")


def walk_to_refusals(walk, broken, blocked):
    """A refused file, after which the notes still say whose they are, and a conversion that fails."""
    refused = choose_file(walk, "Abgelehnte Datei", broken, "^Alarm Falsche Datei", "keine passende WinStupas-CSV")
    check(len(lines_with(refused, "keine passende WinStupas-CSV")) == 1, "die Ablehnung wird einmal gesagt", refused)
    walk.step("Fehlermeldung geschlossen", lambda: key("Return"), r"^CSV auswählen … Druckknopf")
    notes = walk.step("Tab zu den alten Prüfhinweisen", lambda: key("Tab"), "^Prüfhinweise")
    check(all("plan.csv" in line for line in lines_with(notes, "Prüfhinweise")),
          "nach der abgelehnten Datei nennen die Prüfhinweise weiter plan.csv", notes)

    choose_file(walk, "Datei mit Ordner als Ausgabe", blocked, r"^Jetzt konvertieren Druckknopf", "ordner\\.csv")
    before = os.path.getsize(walk.speech.log)
    failed = walk.step("Strg+Eingabe: Konvertierung scheitert", lambda: key("ctrl+Return"),
                       "^Alarm Konvertierung fehlgeschlagen", "Das ist ein Ordner")
    check_running_said(walk, before, failed)
    check(len(lines_with(failed, "fehlgeschlagen")) == 1, "das Scheitern wird genau einmal gesagt", failed)
    walk.step("Fehlermeldung geschlossen", lambda: key("Return"), r"^Jetzt konvertieren Druckknopf")


def orca_walk(program_path, example, work, speech):
    plan, broken, blocked = files(work, example)
    folder = os.path.basename(work)
    walk = Walk(speech)

    def start():
        walk.program = desktop.Program(program_path, work)

    try:
        # At the start the window says how it is closed.
        walk.step("Start", start, "^Kalvero Konverter", r"^CSV auswählen … Druckknopf", r"Strg\+Q")
        walk_to_result(walk, plan, folder)
        walk_to_refusals(walk, broken, blocked)
        walk.step("Strg+O", lambda: desktop.open_dialog_with(["ctrl+o"]), "^WinStupas-CSV auswählen Dialog")
        walk.step("Escape im Dateidialog", lambda: key("Escape"), MAIN_BUTTON.pattern)
        # Orca's own commands: Insert+KP_Enter says the title, twice the status line.
        walk.step("Titelzeile vorlesen", lambda: key("Insert+KP_Enter"), "^Kalvero Konverter")
        walk.step("Statuszeile vorlesen", double_orca_key, "^Konvertierung fehlgeschlagen")
        key("ctrl+q")
        wait_until(lambda: walk.program.process.poll() is not None, 30, "Strg+Q schließt das Fenster")
        if walk.program.process.returncode != 0:
            fail("das Programm endete mit Status %d" % walk.program.process.returncode)
    finally:
        if walk.program is not None:
            walk.program.close()
    check_whole_walk(walk, work)
    if PROBLEMS:
        fail("%d Fehler in dem, was Orca sagte:\n  " % len(PROBLEMS) + "\n  ".join(PROBLEMS))


def check_whole_walk(walk, work):
    lines = walk.said()
    check(len(lines_with(lines, "Fertig")) == 1, "eine Konvertierung, ein gesagtes Ergebnis", lines)
    data = [os.path.basename(work), "plan.csv", "plan_SPH.csv", "ordner.csv", "ordner_SPH.csv", "kaputt.csv"]
    table = load_symbols(SYMBOL_TABLE)
    built = sorted(set(built_lines(lines)))
    check(len(built) >= 4, "Benachrichtigungen, Beschreibungen und der Name der Prüfhinweise sind gesagt", lines)
    for line in built:
        words = wording_symbols(line, data, table)
        check(not words, "in „%s“ sagt die Sprachausgabe Zeichen als Wörter: %s" %
              (line, ", ".join("%s „%s“" % (symbol, word) for symbol, word in words)), [])
    print("Für Bildschirmleser gebaute Zeilen, auf Zeichen geprüft, die als Wörter gesagt würden:", flush=True)
    for line in built:
        print("    „%s“" % line, flush=True)


def run_on_private_bus():
    """Runs this test again on a session bus of its own, with a runtime folder of its own in which
    the accessibility bus puts its socket: without one it would take a fixed place in the home
    folder, shared with every other desktop session of this user."""
    if shutil.which("dbus-run-session") is None:
        fail("dbus-run-session fehlt (Paket dbus)")
    work = tempfile.mkdtemp(prefix="kalvero-orca-")
    runtime = os.path.join(work, "run")
    os.mkdir(runtime, 0o700)
    env = dict(os.environ, KALVERO_ORCA_WORK=work, XDG_RUNTIME_DIR=runtime)
    try:
        return subprocess.run(["dbus-run-session", "--", sys.executable, *sys.argv], env=env).returncode
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(1))
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    program, example = sys.argv[1:]
    work = os.environ.get("KALVERO_ORCA_WORK")
    if work is None:
        sys.exit(run_on_private_bus())
    # What the started programs write to the error output goes to a file: Qt complains of every key
    # event that Orca answers late, hundreds of times on a loaded machine. The test's own messages
    # keep the error output.
    sys.stderr = os.fdopen(os.dup(2), "w", buffering=1)
    with open(os.path.join(work, "programs.err"), "w") as programs:
        os.dup2(programs.fileno(), 2)
    screen = desktop.Desktop(work)
    speech = None
    try:
        speech = Speech(work)
        orca_walk(os.path.abspath(program), example, work, speech)
    finally:
        if speech is not None:
            speech.close()
            # Orca's whole debug log, kept where the build asks for it, to read after a failure.
            if os.environ.get("KALVERO_ORCA_LOG") and os.path.exists(speech.log):
                shutil.copy(speech.log, os.environ["KALVERO_ORCA_LOG"])
        screen.close()
    print("OK", flush=True)


if __name__ == "__main__":
    main()
