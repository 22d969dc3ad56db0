#!/usr/bin/env python3
"""Runs the administrator's conversion of a teacher's file many times while the teacher swaps her
folder with a link to a folder only root may write (renameat2 with RENAME_EXCHANGE in a loop), and
counts the runs that left anything in root's folder or gave it a teacher-owned file.

    sudo bench/output_folder_race.py --exe build/test/kalvero-konverter --user nobody --runs 500 [--existing]

--existing puts a teacher-owned plan_SPH.csv of mode 4777 in her folder first (each run). Needs
root, Linux and a user without privileges; nothing of it runs in the tests (a race loop measures,
it proves nothing in a fixed time).
"""
import argparse
import ctypes
import os
import pwd
import shutil
import subprocess
import sys
import tempfile

RENAME_EXCHANGE = 2
PLAN = ("Id;Lehrerkuerzel;Fach;Kurs;Raum;Wochentag;Stunde;Woche;Klassen\r\n"
        "1;MUE;Ma;;R101;Mo;2;A;G5\r\n")


def swapper(base, uid, gid):
    """Forks the teacher's process that swaps w2 and the link to root's folder until killed."""
    pid = os.fork()
    if pid:
        return pid
    os.setgid(gid)
    os.setuid(uid)
    libc = ctypes.CDLL(None, use_errno=True)
    a, b = os.path.join(base, "w2").encode(), os.path.join(base, "w2.link").encode()
    while True:
        libc.renameat2(-100, a, -100, b, RENAME_EXCHANGE)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--runs", type=int, default=500)
    parser.add_argument("--existing", action="store_true")
    args = parser.parse_args()
    teacher = pwd.getpwnam(args.user)
    work = tempfile.mkdtemp(prefix="kalvero-race-")
    os.chmod(work, 0o755)  # the teacher passes through to her folder
    prog = os.path.join(work, "prog")
    os.mkdir(prog)
    shutil.copy(args.exe, prog)
    here = os.path.dirname(os.path.abspath(args.exe))
    for name in ("Fach_Mapping.csv", "GOS_Tutorien_Mapping.csv"):
        shutil.copy(os.path.join(here, name), prog)
    base = os.path.join(work, "home")
    os.mkdir(base)
    os.chown(base, teacher.pw_uid, teacher.pw_gid)
    secret = os.path.join(work, "geheim")
    os.mkdir(secret, 0o700)
    w2 = os.path.join(base, "w2")
    os.mkdir(w2)
    with open(os.path.join(w2, "plan.csv"), "w", newline="") as f:
        f.write(PLAN)
    for path in (w2, os.path.join(w2, "plan.csv")):
        os.chown(path, teacher.pw_uid, teacher.pw_gid)
    os.symlink(secret, os.path.join(base, "w2.link"))
    os.lchown(os.path.join(base, "w2.link"), teacher.pw_uid, teacher.pw_gid)
    teachers = os.open(w2, os.O_RDONLY | os.O_DIRECTORY)
    pid = swapper(base, teacher.pw_uid, teacher.pw_gid)
    leaked = foreign = 0
    try:
        for _ in range(args.runs):
            if args.existing:
                # In the teacher's folder itself, wherever the swaps have put it.
                fd = os.open("plan_SPH.csv", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=teachers)
                os.write(fd, b"alt\r\n")
                os.fchown(fd, teacher.pw_uid, teacher.pw_gid)
                os.fchmod(fd, 0o4777)
                os.close(fd)
            subprocess.run([os.path.join(prog, "kalvero-konverter"), os.path.join(base, "w2", "plan.csv")],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
            names = os.listdir(secret)
            if names:
                leaked += 1
                foreign += any(os.lstat(os.path.join(secret, n)).st_uid == teacher.pw_uid for n in names)
                for n in names:
                    os.unlink(os.path.join(secret, n))
    finally:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        shutil.rmtree(work)
    print(f"{leaked} of {args.runs} runs left a file in root's folder, {foreign} of them owned by the teacher")
    return 1 if leaked else 0


if __name__ == "__main__":
    sys.exit(main())
