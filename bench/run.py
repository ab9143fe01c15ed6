#!/usr/bin/env python3
"""Measures korvanel on a generated listing and prints the figures side by side.

    bench/run.py [--lines N] [--repeat R] [--binary build/korvanel]

Measured, each R times (medians shown): korvanel in stream mode (standard output
to /dev/null), korvanel in console mode on a pseudo-terminal that answers the
cursor position report and drains what it is sent, the bare extraction as an
awk script, dd bs=512 of the input, and the floor of stream mode (the progress
line's small writes alone). Then the peak resident memory of korvanel at
10,000 lines and at N lines.
"""
import argparse
import os
import pty
import random
import select
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def generate(path, lines, seed=7):
    """A listing with keys, text on the key line and later, % lines, rulers, blanks."""
    rnd = random.Random(seed)
    words = ["alpha", "bravo", "cable", "delta", "steel", "panel", "fuse", "nylon", "brass",
             "washer", "bolt", "screw", "volt", "reel", "box", "bag", "of", "with", "and"]
    out = []
    n = 0
    while n < lines:
        kind = rnd.random()
        key = "K%07d %s" % (n, rnd.choice(words))
        text = " ".join(rnd.choice(words) for _ in range(rnd.randint(3, 8)))
        if kind < 0.45:
            out.append(key.ljust(31) + text)
        elif kind < 0.65:
            out.append(key)
            n += 1
            if n < lines:
                out.append(" " * 31 + text)
        elif kind < 0.75:
            out.append("%" + " " * 30 + text)
        elif kind < 0.85:
            out.append("-" * 31 + " " + text)
        elif kind < 0.92:
            out.append("")
        else:
            out.append(key)
        n += 1
    data = "\r\n".join(out[:lines]) + "\r\n"
    with open(path, "w", newline="", encoding="ascii") as f:
        f.write(data)


def timed(argv, stdout=subprocess.DEVNULL, cwd=None):
    start = time.perf_counter()
    subprocess.run(argv, stdout=stdout, stdin=subprocess.DEVNULL, cwd=cwd, check=True)
    return time.perf_counter() - start


def timed_console(argv, cwd):
    """Runs argv on a pty that answers ESC[6n and drains; gives (seconds, bytes sent)."""
    start = time.perf_counter()
    pid, master = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execv(argv[0], argv)
    received = 0
    tail = b""
    while True:
        try:
            ready, _, _ = select.select([master], [], [], 5)
        except InterruptedError:
            continue
        if not ready:
            break
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        received += len(chunk)
        if b"\x1b[6n" in tail + chunk:
            os.write(master, b"\x1b[1;1R")
        tail = chunk[-4:]
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    os.close(master)
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("console run failed: status %d" % os.waitstatus_to_exitcode(status))
    return elapsed, received


def peak_rss_kib(launcher, argv, cwd):
    """Peak resident set of one run. A small launcher forks it: the peak of a
    child forked from this interpreter would include the interpreter's pages."""
    out = subprocess.run([launcher] + argv, cwd=cwd, check=True, capture_output=True,
                         text=True, stdin=subprocess.DEVNULL).stdout
    return int(out.strip())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lines", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "korvanel"))
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        raise SystemExit("build the utility first: %s is missing" % binary)

    # Memory-backed when there is one: the figures are of the programs, not of the disk.
    scratch = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
    with tempfile.TemporaryDirectory(prefix="kbench", dir=scratch) as work:
        floor_bin = os.path.join(work, "write_floor")
        rss_bin = os.path.join(work, "peak_rss")
        for exe, src in ((floor_bin, "write_floor.cc"), (rss_bin, "peak_rss.cc")):
            subprocess.run(["g++", "-O2", "-o", exe, os.path.join(HERE, src)], check=True)
        listing = os.path.join(work, "big.txt")
        small = os.path.join(work, "small.txt")
        generate(listing, args.lines)
        generate(small, 10_000)
        size_mb = os.path.getsize(listing) / 1e6
        print("listing: %d lines, %.1f MB, in %s" % (args.lines, size_mb, work))

        # The output of the utility and of the awk script must agree first.
        subprocess.run([binary, "big.txt", "out.txt"], cwd=work, check=True,
                       stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        with open(os.path.join(work, "awk.txt"), "wb") as f:
            subprocess.run(["mawk", "-f", os.path.join(HERE, "extract.awk"), listing],
                           stdout=f, check=True, env=dict(os.environ, LC_ALL="C"))
        same = open(os.path.join(work, "out.txt"), "rb").read() == \
            open(os.path.join(work, "awk.txt"), "rb").read()
        print("extract identical to the awk script's: %s" % ("yes" if same else "NO"))

        results = {k: [] for k in ("stream", "console", "mawk", "dd", "floor")}
        console_bytes = 0
        for _ in range(args.repeat):
            results["stream"].append(timed([binary, "big.txt", "out.txt"], cwd=work))
            seconds, console_bytes = timed_console([binary, "big.txt", "out.txt"], work)
            results["console"].append(seconds)
            with open(os.devnull, "wb") as null:
                results["mawk"].append(timed(["mawk", "-f", os.path.join(HERE, "extract.awk"),
                                              listing], stdout=null))
            results["dd"].append(timed(["dd", "bs=512", "if=" + listing, "of=/dev/null",
                                        "status=none"]))
            results["floor"].append(timed([floor_bin, str(args.lines)]))

        med = {k: statistics.median(v) for k, v in results.items()}
        print()
        print("%-34s %10s" % ("median of %d runs" % args.repeat, "seconds"))
        print("%-34s %10.3f" % ("korvanel, stream mode", med["stream"]))
        print("%-34s %10.3f" % ("korvanel, console mode (pty)", med["console"]))
        print("%-34s %10.3f" % ("mawk extraction", med["mawk"]))
        print("%-34s %10.3f" % ("dd bs=512", med["dd"]))
        print("%-34s %10.3f" % ("floor: progress writes only", med["floor"]))
        print()
        print("console / mawk       = %.2f   (target at most 0.8)" % (med["console"] / med["mawk"]))
        print("stream / floor       = %.2f   (target within 1.3)" % (med["stream"] / med["floor"]))
        naive = args.lines * len("\x1b[25;1Hlines processed =  1234567 ")
        print("console bytes sent   = %d   (one update per line would be about %d)"
              % (console_bytes, naive))
        small_rss = peak_rss_kib(rss_bin, [binary, "small.txt", "o1.txt"], work)
        big_rss = peak_rss_kib(rss_bin, [binary, "big.txt", "o2.txt"], work)
        print("peak RSS, 10,000 lines   = %d KiB" % small_rss)
        print("peak RSS, %d lines = %d KiB   (target under 4096 KiB, the same at both)"
              % (args.lines, big_rss))


if __name__ == "__main__":
    main()
