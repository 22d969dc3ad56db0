#!/usr/bin/env python3
"""Mutation testing: do the project's own tests notice a small change of the code?

Usage: tools/mutate.py [--count N] [--seed S] [--files GLOB ...] [--tests REGEX] [--exclude REGEX]
                       [--first REGEX] [--timeout SECONDS] [--jobs N] [--rev REV] [--work DIR]
                       [--list] [--equivalents]

Draws N random one-operator changes ("mutants") from the C++ sources of engine/core/, engine/files/
and app/ that the Linux program is built from: a comparison turned around or made strict (== and
!=, < and <=, > and >=), a logical operator swapped (&& and ||), a boolean constant flipped, a
negation dropped, or an integer constant moved by one. Code that the preprocessor removes on Linux
is not drawn, nor any mutant listed as equivalent (see below).

The tool never touches the tree it lies in. It copies the committed tree (`git archive` of --rev,
HEAD by default) into WORK/tree, where WORK is --work (build/mutate of this tree by default); a
file that is already there with the same bytes is left as it is, so the build in WORK/build stays
up to date between runs. Each mutant is written into its file in that copy, built (optimised,
warnings not errors, the window included) and tested with ctest (by default all tests but the
window's own; see --exclude); the copy's file is restored afterwards, even when the script is
interrupted. Commit what you want tested: uncommitted changes are not copied.

Testing goes in two stages: first only the quick test programs of the selection (--first) are
built and run; when one of them fails the mutant is caught without building the rest. Otherwise
the remaining targets are built and the remaining tests of the selection run, so a survivor has
passed every selected test, and the verdict is the one a single full run would give.

A mutant can make a loop endless; each process of a test run may take 6 GiB of address space
(MEMORY_LIMIT), so that such a loop fails its test instead of filling the machine's memory.

The fault tests write to /dev/full and /dev/null; a mutant of the output file run as root can
replace such a device by a regular file, after which every later verdict would be wrong. The script
checks both after each mutant and stops, naming the mutant, when one is no device any more.

A mutant is "caught" when a test fails or runs out of time, "survived" when every test passes,
and "stillborn" when it does not build (it says nothing about the tests). The score is caught
out of caught plus survived. Each survivor is printed as file:line with the change: either a gap
in the tests, or a change that cannot alter behaviour (an equivalent mutant).

Equivalent mutants are listed in tools/mutation_equivalents.txt (of the copied tree), one a line:
    file | the line's text, without the indentation | before -> after | why no result changes
"before -> after" is the change ("< -> <="), or the change with some code around it where the
line holds the changed text more than once ("(1U << -> (2U <<"). The text between the first " | "
and the last two is the line's text, so it may hold " | " itself. An entry covers each line of
its file with that text. A listed mutant is not drawn; the number passed over is printed. An
entry that matches no possible mutant any more (the line changed or went) is named, so that the
list follows the code.
--equivalents builds and tests the listed mutants instead of drawing: each should survive, and a
caught one does not belong in the list.

Not part of CI: a mutant costs a rebuild and a test run (on a busy 2-core machine a few seconds when
the quick tests catch it, up to a minute when it survives; a mutant that makes a loop endless runs
until --timeout). The first run builds the whole copy once.
"""

from __future__ import annotations

import argparse
import fnmatch
import glob
import io
import json
import os
import random
import re
import resource
import shlex
import signal
import stat
import subprocess
import sys
import tarfile
import time
from dataclasses import dataclass
from typing import List, Optional, Tuple

# The tree the tool lies in: only read, through git.
SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
# The copy the mutants are written into and built from; set by main() (copy_tree).
TREE = ""
# Sources of the Linux program; the Windows files are not built here, the Unicode tables are data.
SOURCE_GLOBS = ["engine/core/*.cpp", "engine/files/*.cpp", "app/*.cpp"]
EXCLUDED = ["*_windows.cpp", "engine/core/unicode_tables.cpp"]
# The list of equivalent mutants, relative to the tree.
EQUIVALENTS = "tools/mutation_equivalents.txt"

# The window's own tests: left out by default, as they see the engine only through the window
# and are the slowest to link; the score is then a lower bound.
# Address space for each process a test run starts: far above what any test needs.
MEMORY_LIMIT = 6 << 30

WINDOW_ONLY_TESTS = r"^window_(badge|dialogs|look|actions|hidpi)_test$"
# The test programs that take seconds, not minutes: the first stage of every mutant.
QUICK_TESTS = r"^(engine_test|unicode_test|app_test|command_line_test)$"


@dataclass
class Mutant:
    path: str  # relative to the repository
    offset: int  # where the replaced text starts in the file
    original: str
    replacement: str
    line: int
    column: int
    kind: str

    line_text: str  # the line the change is in, as it stands

    def describe(self) -> str:
        return "%s:%d:%d: %s: %r -> %r" % (self.path, self.line, self.column, self.kind, self.original,
                                           self.replacement)


# What may be changed, each a pattern on code with comments and literals blanked out, and its
# replacements. Comparisons need a space on both sides, as the code is formatted, so that template
# brackets, shifts and arrows stay untouched.
OPERATORS = [
    ("comparison", re.compile(r"(?<= )(==|!=|<=|>=|<|>)(?= )"),
     {"==": ["!="], "!=": ["=="], "<": ["<="], "<=": ["<"], ">": [">="], ">=": [">"]}),
    ("logical", re.compile(r"(?<= )(&&|\|\|)(?= )"), {"&&": ["||"], "||": ["&&"]}),
    ("boolean", re.compile(r"\b(true|false)\b"), {"true": ["false"], "false": ["true"]}),
    ("negation", re.compile(r"(?<![\w)\]])!(?!=)"), {"!": [""]}),
    ("off by one", re.compile(r"(?<![\w.'])(\d+)(?=[uUlL]*(?![\w.']))"), None),
]


def blank_out(code: str) -> str:
    """The code with comments, string and character literals and preprocessor lines replaced by
    spaces (line breaks kept), so that offsets stay the same."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|R"(?P<delim>[^(]*)\(.*?\)(?P=delim)"|"(?:\\.|[^"\\\n])*"'
                         r"|'(?:\\.|[^'\\\n])*'|^[ \t]*#[^\n]*", re.S | re.M)
    return pattern.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), code)


def moved_by_one(literal: str) -> List[str]:
    """An integer constant one up and one down (not below zero), octal ones (0777) kept octal."""
    if len(literal) > 1 and literal.startswith("0"):
        value = int(literal, 8)
        return ["0%o" % (value + 1)] + (["0%o" % (value - 1)] if value > 1 else [])
    value = int(literal)
    return [str(value + 1)] + ([str(value - 1)] if value > 0 else [])


def mutants_of(path: str) -> List[Mutant]:
    with open(os.path.join(TREE, path), encoding="utf-8") as f:
        code = f.read()
    masked = blank_out(code)
    lines = code.split("\n")
    found = []
    for kind, pattern, table in OPERATORS:
        for match in pattern.finditer(masked):
            text = match.group(1) if kind != "negation" else "!"
            if table is not None:
                replacements = table[text]
            else:
                replacements = moved_by_one(text)
            line = code.count("\n", 0, match.start()) + 1
            column = match.start() - (code.rfind("\n", 0, match.start()) + 1) + 1
            for replacement in replacements:
                found.append(Mutant(path, match.start(), text, replacement, line, column, kind, lines[line - 1]))
    return found


@dataclass
class Equivalent:
    """An entry of the equivalents list: in `file`, on each line whose text is `text`, the change of
    `before` into `after`. `before` is the changed text itself ("<") or that text with some of the
    code around it ("(1U <<"), where a line holds the same text more than once."""
    number: int  # its line in the list, for messages
    file: str
    text: str
    before: str
    after: str
    reason: str

    def matches(self, mutant: Mutant) -> bool:
        if mutant.path != self.file or mutant.line_text.strip() != self.text:
            return False
        at = mutant.column - 1
        size = len(mutant.original)
        for k in range(len(self.before) - size + 1):
            start = at - k
            if (self.before[k:k + size] == mutant.original and start >= 0
                    and mutant.line_text[start:start + len(self.before)] == self.before
                    and self.after == self.before[:k] + mutant.replacement + self.before[k + size:]):
                return True
        return False

    def describe(self) -> str:
        return "%s:%d: %s | %s | %s -> %s" % (EQUIVALENTS, self.number, self.file, self.text, self.before, self.after)


def read_equivalents() -> List[Equivalent]:
    """The entries of EQUIVALENTS in the copied tree (none when the tree has no list)."""
    path = os.path.join(TREE, EQUIVALENTS)
    if not os.path.exists(path):
        return []
    entries = []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, start=1):
            entry = raw.strip()
            if not entry or entry.startswith("#"):
                continue
            file_and_text, change, reason = (entry.rsplit(" | ", 2) + ["", ""])[:3]
            file, _, text = file_and_text.partition(" | ")
            before, arrow, after = change.partition(" -> ")
            if not (file and text and before and arrow and reason):
                raise SystemExit("%s:%d: not 'file | line text | before -> after | reason'" % (EQUIVALENTS, number))
            entries.append(Equivalent(number, file, text.strip(), before, after, reason))
    return entries


def listed(mutant: Mutant, entries: List[Equivalent]) -> bool:
    return any(entry.matches(mutant) for entry in entries)


def source_files(patterns: Optional[List[str]]) -> List[str]:
    listed = sorted(os.path.relpath(f, TREE) for g in SOURCE_GLOBS for f in glob.glob(os.path.join(TREE, g)))
    files = [f for f in listed if not any(fnmatch.fnmatch(f, x) for x in EXCLUDED)]
    if patterns:
        files = [f for f in files if any(fnmatch.fnmatch(f, p) for p in patterns)]
    return files


class Applied:
    """A mutant written into its file of the copy for the length of a `with`; the file is restored
    after it."""

    def __init__(self, mutant: Mutant):
        self.mutant = mutant
        self.full = os.path.join(TREE, mutant.path)

    def __enter__(self):
        with open(self.full, encoding="utf-8") as f:
            self.code = f.read()
        m = self.mutant
        assert self.code[m.offset:m.offset + len(m.original)] == m.original, m.describe()
        self._write(self.code[:m.offset] + m.replacement + self.code[m.offset + len(m.original):])
        return self

    def __exit__(self, *exc):
        self._write(self.code)
        return False

    def _write(self, text: str) -> None:
        with open(self.full, "w", encoding="utf-8", newline="") as f:
            f.write(text)


def preprocessor_commands(build: str) -> dict:
    """For each source file (relative to the tree), the compiler command that preprocesses
    it as the build does, writing the result to standard output."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    commands = {}
    for entry in entries:
        words = shlex.split(entry["command"])
        kept, skip = [], False
        for word in words:
            if skip:
                skip = False
            elif word in ("-o", "-MT", "-MF"):
                skip = True
            elif word not in ("-c", "-MD"):
                kept.append(word)
        commands[os.path.relpath(entry["file"], TREE)] = (kept + ["-E", "-P"], entry["directory"])
    return commands


def preprocessed(path: str, commands: dict) -> str:
    command, directory = commands[path]
    return subprocess.run(command, cwd=directory, capture_output=True, text=True, errors="replace").stdout


def draw(pool: List[Mutant], count: int, seed: int, commands: dict,
         equivalents: List[Equivalent]) -> Tuple[List[Mutant], int]:
    """`count` mutants in random order, leaving out those that the preprocessor removes (code for
    other systems), files that the build does not compile and listed equivalents; with the number
    of listed equivalents passed over on the way."""
    order = list(pool)
    random.Random(seed).shuffle(order)
    chosen, unchanged, passed_over = [], {}, 0
    for mutant in order:
        if len(chosen) == count:
            break
        if mutant.path not in commands:
            continue
        if listed(mutant, equivalents):
            passed_over += 1
            continue
        if mutant.path not in unchanged:
            unchanged[mutant.path] = preprocessed(mutant.path, commands)
        with Applied(mutant):
            if preprocessed(mutant.path, commands) != unchanged[mutant.path]:
                chosen.append(mutant)
    return chosen, passed_over


def copy_tree(rev: str, tree: str) -> str:
    """Makes `tree` hold exactly the files of `rev` in the tree the tool lies in; files that are
    there with the same bytes and mode keep their time, so that the build sees them unchanged.
    Returns the commit copied."""
    commit = subprocess.run(["git", "-C", SOURCE, "rev-parse", "--verify", rev + "^{commit}"], capture_output=True,
                            text=True, check=True).stdout.strip()
    archive = subprocess.run(["git", "-C", SOURCE, "archive", "--format=tar", commit], capture_output=True,
                             check=True).stdout
    wanted = set()
    with tarfile.open(fileobj=io.BytesIO(archive), mode="r:") as tar:
        for member in tar:
            path = os.path.join(tree, member.name)
            if member.isdir():
                os.makedirs(path, exist_ok=True)
                continue
            wanted.add(os.path.normpath(path))
            if member.issym():
                if not (os.path.islink(path) and os.readlink(path) == member.linkname):
                    if os.path.lexists(path):
                        os.remove(path)
                    os.symlink(member.linkname, path)
                continue
            data = tar.extractfile(member).read()
            mode = 0o755 if member.mode & 0o111 else 0o644
            if os.path.islink(path):
                os.remove(path)
            elif os.path.exists(path):
                with open(path, "rb") as f:
                    if f.read() == data and stat.S_IMODE(os.stat(path).st_mode) == mode:
                        continue
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            os.chmod(path, mode)
    for folder, _, files in os.walk(tree):
        for name in files:
            path = os.path.normpath(os.path.join(folder, name))
            if path not in wanted:
                os.remove(path)
    return commit


def configure(build: str) -> None:
    """The test build's optimisation without debug information (linking is faster), warnings not errors."""
    subprocess.run(["cmake", "-S", TREE, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG", "-DCMAKE_COMPILE_WARNING_AS_ERROR=OFF"],
                   check=True, stdout=subprocess.DEVNULL)


@dataclass
class Stage:
    """Tests run together: the ctest arguments that choose them and the build targets they need."""
    ctest_args: List[str]
    targets: List[str]


def only(names: List[str]) -> List[str]:
    return ["-R", "^(" + "|".join(re.escape(n) for n in names) + ")$"]


def test_stages(build: str, tests: Optional[str], exclude: Optional[str], first: str) -> List[Stage]:
    """The selected tests in two stages, the quick ones (matching `first`) and the rest, each with
    the build targets they need: the program, the warnings probe and the test programs (each test
    program builds what it starts). A stage without tests is left out."""
    selection = (["-R", tests] if tests else []) + (["-E", exclude] if exclude else [])
    listed = subprocess.run(["ctest", "--test-dir", build, "-N"] + selection, capture_output=True, text=True,
                            check=True).stdout
    names = re.findall(r"Test\s+#\d+: (\S+)", listed)
    quick = [n for n in names if re.search(first, n)] if first else []
    rest = [n for n in names if n not in quick]
    stages = []
    for group in (quick, rest):
        if not group:
            continue
        targets = ["kalvero-konverter", "warnings_probe"]
        for name in group:
            known = subprocess.run(["ninja", "-C", build, "-t", "query", name], capture_output=True)
            if known.returncode == 0:
                targets.append(name)
        stages.append(Stage(only(group), targets))
    return stages


def limit_memory() -> None:
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def run(command: List[str], deadline: float, limited: bool = False) -> Optional[subprocess.CompletedProcess]:
    """Runs a command until the deadline; None when it had to be stopped, with every process it
    started. `limited`: each process gets MEMORY_LIMIT of address space."""
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace",
                          start_new_session=True, preexec_fn=limit_memory if limited else None) as process:
        try:
            out, _ = process.communicate(timeout=max(1.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            return None
        except BaseException:
            os.killpg(process.pid, signal.SIGKILL)
            raise
        return subprocess.CompletedProcess(command, process.returncode, out, "")


def failed_tests(ctest_output: str) -> List[str]:
    return re.findall(r"Test\s+#\d+: (\S+) \.*\**(?:Failed|Timeout|Exception|Subprocess)", ctest_output)


def build_command(build: str, jobs: int, targets: List[str]) -> List[str]:
    return ["cmake", "--build", build, "--parallel", str(jobs), "--target"] + targets


def judge(mutant: Mutant, build: str, jobs: int, stages: List[Stage], timeout: float) -> tuple:
    """("caught", tests that failed) / ("survived", []) / ("stillborn", []) for one mutant: the
    stages in turn, the first failing test ends it."""
    deadline = time.monotonic() + timeout
    with Applied(mutant):
        for stage in stages:
            built = run(build_command(build, jobs, stage.targets), deadline)
            if built is None:
                return "caught", ["(build ran out of time)"]
            if built.returncode != 0:
                return "stillborn", []
            tested = run(["ctest", "--test-dir", build, "-j", str(jobs), "--stop-on-failure", "--timeout", "180"]
                         + stage.ctest_args, deadline, limited=True)
            if tested is None:
                return "caught", ["(tests ran out of time)"]
            if tested.returncode != 0:
                return "caught", failed_tests(tested.stdout) or ["(ctest failed)"]
    return "survived", []


# Devices the tests write to; each must still be a character device after a mutant.
DEVICES = ["/dev/full", "/dev/null"]


def broken_devices() -> List[str]:
    return [d for d in DEVICES if not os.path.exists(d) or not stat.S_ISCHR(os.lstat(d).st_mode)]


def restore_on_signals() -> None:
    """Ends through an exception on SIGTERM and SIGHUP too, so that `Applied` restores the file."""
    def stop(signum, _frame):
        raise KeyboardInterrupt("signal %d" % signum)
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stop)


def main() -> int:
    global TREE
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--count", type=int, default=30, help="mutants to draw")
    parser.add_argument("--seed", type=int, default=None, help="random seed (printed when not given)")
    parser.add_argument("--files", nargs="*", help="only these files (glob patterns, e.g. 'engine/core/csv.cpp')")
    parser.add_argument("--tests", help="only the ctest tests matching this regular expression")
    parser.add_argument("--exclude", default=WINDOW_ONLY_TESTS,
                        help="leave out the ctest tests matching this regular expression (default: the window's "
                             "own tests, which see the engine only through the window; '' runs them too)")
    parser.add_argument("--first", default=QUICK_TESTS,
                        help="the tests of the selection run first, before the rest is built (default: the "
                             "quick test programs; '' runs every test in one stage)")
    parser.add_argument("--timeout", type=float, default=420,
                        help="seconds for building and testing one mutant (a mutant that runs longer is caught)")
    parser.add_argument("--jobs", type=int, default=2, help="parallel compilations and tests (default 2)")
    parser.add_argument("--rev", default="HEAD", help="the commit to copy and mutate (default HEAD)")
    parser.add_argument("--work", default=os.path.join(SOURCE, "build", "mutate"),
                        help="folder for the copy (WORK/tree) and its build (WORK/build)")
    parser.add_argument("--list", action="store_true", help="only count the possible mutants per file")
    parser.add_argument("--equivalents", action="store_true",
                        help="test the listed equivalent mutants instead of drawing (each should survive)")
    opts = parser.parse_args()

    work = os.path.abspath(opts.work)
    TREE = os.path.join(work, "tree")
    build = os.path.join(work, "build")
    os.makedirs(TREE, exist_ok=True)
    commit = copy_tree(opts.rev, TREE)
    # Compiler caches see the copy's paths relative to WORK, the same for every checkout.
    os.environ.setdefault("CCACHE_BASEDIR", work)

    pool = [m for path in source_files(opts.files) for m in mutants_of(path)]
    if opts.list:
        for path in sorted({m.path for m in pool}):
            print("%5d %s" % (sum(1 for m in pool if m.path == path), path))
        print("%5d in all" % len(pool))
        return 0
    entries = read_equivalents()
    files = {m.path for m in pool}
    for entry in entries:
        if entry.file in files and not any(entry.matches(m) for m in pool):
            print("mutate.py: no possible mutant any more: " + entry.describe(), file=sys.stderr)
    seed = opts.seed if opts.seed is not None else random.randrange(1 << 30)
    restore_on_signals()
    configure(build)
    commands = preprocessor_commands(build)
    if opts.equivalents:
        chosen = [m for m in pool if listed(m, entries) and m.path in commands]
        print("%d listed equivalent mutants of %s" % (len(chosen), commit[:12]), flush=True)
    else:
        chosen, passed_over = draw(pool, opts.count, seed, commands, entries)
        print("%d mutants of %d possible in %s, seed %d; %d listed equivalents passed over" % (
            len(chosen), len(pool), commit[:12], seed, passed_over), flush=True)
    stages = test_stages(build, opts.tests, opts.exclude, opts.first)
    everything = sorted({t for stage in stages for t in stage.targets})
    if run(build_command(build, opts.jobs, everything), time.monotonic() + 7200).returncode != 0:
        print("mutate.py: the unchanged sources do not build in %s" % build, file=sys.stderr)
        return 2
    if broken_devices():
        print("mutate.py: %s is no character device: the tests would fail for every mutant" %
              ", ".join(broken_devices()), file=sys.stderr)
        return 2
    results = []
    for mutant in progress(chosen):
        results.append((mutant,) + judge(mutant, build, opts.jobs, stages, opts.timeout))
        if broken_devices():
            report(results, opts.equivalents)
            print("mutate.py: after %s, %s is no character device any more: the verdicts from here on would be "
                  "wrong. Restore it (as root: rm /dev/full && mknod -m 666 /dev/full c 1 7; /dev/null is c 1 3) "
                  "and test that mutant alone." % (mutant.describe(), ", ".join(broken_devices())), file=sys.stderr)
            return 3
    return report(results, opts.equivalents)


def progress(mutants: List[Mutant]):
    started = time.monotonic()
    for number, mutant in enumerate(mutants, start=1):
        print("[%d/%d, %d s] %s" % (number, len(mutants), time.monotonic() - started, mutant.describe()), flush=True)
        yield mutant


def report(results: List[tuple], equivalents: bool = False) -> int:
    """Prints each verdict and the figures. For the listed equivalents, a caught one is named: it
    does not belong in the list (the exit status is then 1)."""
    for mutant, verdict, tests in results:
        print("%-9s %s%s" % (verdict, mutant.describe(), (" (" + ", ".join(tests) + ")") if tests else ""))
    caught = [m for m, verdict, _ in results if verdict == "caught"]
    survived = [m for m, verdict, _ in results if verdict == "survived"]
    stillborn = sum(1 for _, verdict, _ in results if verdict == "stillborn")
    judged = len(caught) + len(survived)
    print("caught %d, survived %d, stillborn %d; score %s" % (
        len(caught), len(survived), stillborn, "%d %%" % (100 * len(caught) // judged) if judged else "-"))
    if equivalents:
        for mutant in caught:
            print("NOT EQUIVALENT " + mutant.describe())
        return 1 if caught else 0
    for mutant in survived:
        print("SURVIVED " + mutant.describe())
    return 0


if __name__ == "__main__":
    sys.exit(main())
