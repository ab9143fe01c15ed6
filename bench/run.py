#!/usr/bin/env python3
"""Measures korvanel against the I/O floor, mawk and a floor program and prints the figures.

    bench/run.py [--lines N] [--long-lines N] [--repeat R] [--binary build/korvanel]
                 [--flat [LINES]] [--overlap]

Two generated listings (CR LF): N lines of the usual width (default 1,000,000)
and 12,000 lines of about 4,000 characters. On each, R rounds (medians shown),
every program once per round, in turn:

  korvanel in stream mode, standard output to /dev/null
  korvanel in stream mode, standard output to a regular file
  korvanel in console mode on an 80x25 pseudo-terminal that answers the
      cursor position report and drains what it is sent
  the bare extraction as a mawk script (bench/extract.awk)
  bench/floor.cc: the same key and text rules on CR LF lines with 1 MiB
      reads, memchr and one output buffer, and nothing else
  bench/reference.cc: a single-threaded, branch-light extractor of the same
      extract (AVX2; line ends found as bit masks, keys and texts stored as
      whole blocks), the program the targets are stated against; run once as
      a plain process and once on a pty started as console mode's is, which
      console mode is compared with (the pty's start costs this script a few
      milliseconds that neither program spends)
  the I/O floor (bench/io_floor.cc): the input read in 1 MiB blocks and
      thrown away, and the extract's bytes written from memory to a new file
      in the same directory; it times itself, without its start and the
      loading of the bytes
  the I/O floor with the stream's own bytes (those that korvanel writes to
      standard output) written to a second file, the floor of stream mode to
      a file

Every program's extract must be byte for byte the same; the script exits with
status 1 if one differs. Then the peak resident memory of korvanel at 10,000
and at N lines, and the bytes sent to the pseudo-terminal at both sizes.
Every mode is shown as a ratio to its I/O floor (stream to a file to the
floor with the stream's bytes, the others to the plain one) and to the
reference. The targets (stream mode to /dev/null and console mode at most
1.2 times the reference on the first listing, 1.15 on the long lines) are
printed with each ratio, marked met or not. Each round runs every program
once, starting one program later than the round before; a target is taken
on the median of the rounds' own ratios, which cancels the machine's drift
between rounds, with the ratio of the wall-clock medians and the spread
(lowest and highest ratio of the rounds) beside it. The CPU times (user and
system) are shown beside them because they vary less when other work shares
the machine.

With --flat, also the cost of a line at 1,000,000 and at LINES lines (default
20,000,000; past the count's exponent forms and where it stops growing), in
stream mode to /dev/null and on the pseudo-terminal, on a listing of one key
line with its text and nine empty lines over and over (about 6 bytes a line).
The target: the time per line of the large one within 1.2 times the small one's.

The extract written to the null device (NUL) is timed beside stream mode to
/dev/null: the device takes it a block at a time, as a file does; and the
extract written to the console device (CON) with standard output a file,
beside stream mode to a file, and on the pseudo-terminal (time and bytes sent)
beside console mode.

With --overlap, also bench/overlap.cc on the first listing: the I/O floor's
read and write alone, in series and in two threads, and a fixed amount of
arithmetic beside them; whether this machine lets a second thread hide them.

Needs python3, g++ and mawk; the last two are installed through
scripts/ensure-packages when missing. Run it on a quiet machine.
"""
import argparse
import fcntl
import hashlib
import os
import pty
import random
import resource
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
AWK = os.path.join(HERE, "extract.awk")

WORDS = ["alpha", "bravo", "cable", "delta", "steel", "panel", "fuse", "nylon", "brass",
         "washer", "bolt", "screw", "volt", "reel", "box", "bag", "of", "with", "and"]


def generate(path, lines, text_width=None, seed=7):
    """A listing with keys, text on the key line and later, % lines, rulers, blanks.
    With text_width, every text is about that long instead of a few words."""
    rnd = random.Random(seed)
    if text_width:
        # A pool of long texts, cut to varying lengths: building each one
        # word by word would take far longer than the runs it feeds.
        pool = []
        for _ in range(64):
            words = []
            size = 0
            while size < text_width + 400:
                words.append(rnd.choice(WORDS))
                size += len(words[-1]) + 1
            pool.append(" ".join(words))

        def text():
            return rnd.choice(pool)[:text_width - 200 + rnd.randint(0, 400)]

        # Lines without text are as long too, with nothing significant after
        # the key: the text search runs over them to the end.
        def pad(line):
            return line.ljust(31) + ". -," * ((text_width - 31) // 4)
    else:
        def text():
            return " ".join(rnd.choice(WORDS) for _ in range(rnd.randint(3, 8)))

        def pad(line):
            return line
    out = []
    n = 0
    while n < lines:
        kind = rnd.random()
        key = "K%07d %s" % (n, rnd.choice(WORDS))
        if kind < 0.45:
            out.append(key.ljust(31) + text())
        elif kind < 0.65:
            out.append(pad(key))
            n += 1
            if n < lines:
                out.append(" " * 31 + text())
        elif kind < 0.75:
            out.append("%" + " " * 30 + text())
        elif kind < 0.85:
            out.append("-" * 31 + " " + text())
        elif kind < 0.92:
            out.append("" if not text_width or rnd.random() < 0.3 else pad(" "))
        else:
            out.append(pad(key))
        n += 1
    with open(path, "w", newline="", encoding="ascii") as f:
        f.write("\r\n".join(out[:lines]) + "\r\n")


def ensure_tools():
    missing = [pkg for pkg, tool in (("mawk", "mawk"), ("g++", "g++")) if not shutil.which(tool)]
    if missing:
        installer = os.path.join(ROOT, "scripts", "ensure-packages")
        if subprocess.run([installer] + missing).returncode != 0:
            raise SystemExit("the benchmark needs: %s" % " ".join(missing))


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def child_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(argv, cwd, stdout=subprocess.DEVNULL):
    """Runs argv; gives (wall-clock seconds, CPU seconds, user and system)."""
    cpu = child_cpu()
    start = time.perf_counter()
    subprocess.run(argv, stdout=stdout, stdin=subprocess.DEVNULL, cwd=cwd, check=True)
    return time.perf_counter() - start, child_cpu() - cpu


def timed_console(argv, cwd):
    """Runs argv on an 80x25 pty that answers ESC[6n and drains; gives
    (wall-clock seconds, CPU seconds, bytes sent to the terminal)."""
    cpu = child_cpu()
    start = time.perf_counter()
    pid, master = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        os.chdir(cwd)
        os.execv(argv[0], argv)
    received = 0
    tail = b""
    while True:
        try:
            ready, _, _ = select.select([master], [], [], 10)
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
        tail = chunk[-3:]
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    os.close(master)
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("console run failed: status %d" % os.waitstatus_to_exitcode(status))
    return elapsed, child_cpu() - cpu, received


def peak_rss_kib(launcher, argv, cwd):
    """Peak resident set of a run, the median of five. A small launcher forks
    it: the peak of a child forked from this interpreter would include the
    interpreter's pages."""
    peaks = []
    for _ in range(5):
        out = subprocess.run([launcher] + argv, cwd=cwd, check=True, capture_output=True,
                             text=True, stdin=subprocess.DEVNULL).stdout
        peaks.append(int(out.strip()))
    return statistics.median(peaks)


PROGRAMS = ("stream_null", "stream_file", "console", "mawk", "floor", "reference",
            "reference_pty", "io", "io_stream")
HEADINGS = {"stream_null": "stream>null", "stream_file": "stream>file",
            "console": "console", "mawk": "mawk", "floor": "floor", "reference": "reference",
            "reference_pty": "ref on pty", "io": "I/O floor", "io_stream": "I/O+stream"}
# The I/O floor each mode is measured against.
IO_FLOOR = {"stream_null": "io", "stream_file": "io_stream", "console": "io", "mawk": "io",
            "floor": "io", "reference": "io", "reference_pty": "io", "io": "io",
            "io_stream": "io_stream"}
# The reference run the way each is run: console mode is started on a pty by
# this script, which costs a few milliseconds that a plain process does not
# pay, so it is compared with the reference started the same way.
REFERENCE_OF = {p: "reference_pty" if p == "console" else "reference" for p in PROGRAMS}


class Bench:
    def __init__(self, binary, floor_bin, reference_bin, io_bin, work):
        self.binary = binary
        self.floor_bin = floor_bin
        self.reference_bin = reference_bin
        self.io_bin = io_bin
        self.work = work
        self.differs = []
        self.pty_bytes = {}

    def run_once(self, program, listing):
        """One timed run; checks its extract against the floor's."""
        # Short names: the utility takes only names of the 8.3 form.
        out = "%s%d.out" % (listing.split(".")[0], PROGRAMS.index(program))
        work = self.work
        # Each extract is removed once read: no program pays, or is spared,
        # the cut of an earlier one.
        if program == "stream_null":
            wall, cpu = timed([self.binary, listing, out], work)
        elif program == "stream_file":
            with open(os.path.join(work, "stdout.txt"), "wb") as f:
                wall, cpu = timed([self.binary, listing, out], work, stdout=f)
        elif program == "console":
            wall, cpu, self.pty_bytes[listing] = timed_console([self.binary, listing, out], work)
        elif program == "mawk":
            with open(os.path.join(work, out), "wb") as f:
                wall, cpu = timed(["mawk", "-f", AWK, listing], work, stdout=f)
        elif program == "floor":
            wall, cpu = timed([self.floor_bin, listing, out], work)
        elif program == "reference":
            wall, cpu = timed([self.reference_bin, listing, out], work)
        elif program == "reference_pty":
            wall, cpu, _ = timed_console([self.reference_bin, listing, out], work)
        else:
            argv = [self.io_bin, listing, self.reference_copy(listing), out]
            if program == "io_stream":
                argv += [self.stream_copy(listing), "stream.out"]
            figures = subprocess.run(argv, cwd=work, check=True, capture_output=True,
                                     text=True, stdin=subprocess.DEVNULL).stdout.split()
            wall, cpu = float(figures[0]), float(figures[1])
            if program == "io_stream":
                os.remove(os.path.join(work, "stream.out"))
        sha = digest(os.path.join(work, out))
        os.remove(os.path.join(work, out))
        return wall, cpu, sha

    def reference_copy(self, listing):
        """The floor's extract of `listing`, kept for the I/O floor to write."""
        return "%s.ref" % listing.split(".")[0]

    def stream_copy(self, listing):
        """korvanel's stream bytes for `listing`, kept for the I/O floor to write."""
        return "%s.stm" % listing.split(".")[0]

    def keep_references(self, listing):
        work = self.work
        subprocess.run([self.floor_bin, listing, self.reference_copy(listing)], cwd=work, check=True)
        with open(os.path.join(work, self.stream_copy(listing)), "wb") as f:
            timed([self.binary, listing, "ref.out"], work, stdout=f)
        os.remove(os.path.join(work, "ref.out"))

    def measure(self, listing, repeat):
        """Medians of wall clock and CPU, and each program's lowest and highest
        ratio to its I/O floor in the same round."""
        walls = {p: [] for p in PROGRAMS}
        cpus = {p: [] for p in PROGRAMS}
        self.keep_references(listing)
        _, _, reference = self.run_once("floor", listing)
        for turn in range(repeat):
            # Each round starts one program later, so that none always follows
            # the same one (a program that frees much memory leaves the next
            # to fault its pages in again on a virtual machine).
            for program in PROGRAMS[turn % len(PROGRAMS):] + PROGRAMS[:turn % len(PROGRAMS)]:
                wall, cpu, sha = self.run_once(program, listing)
                walls[program].append(wall)
                cpus[program].append(cpu)
                if sha != reference and (listing, program) not in self.differs:
                    self.differs.append((listing, program))
        spread = {}
        spread_ref = {}
        for p in PROGRAMS:
            ratios = [w / f for w, f in zip(walls[p], walls[IO_FLOOR[p]])]
            spread[p] = (min(ratios), max(ratios))
            ratios = [w / f for w, f in zip(walls[p], walls[REFERENCE_OF[p]])]
            spread_ref[p] = (min(ratios), max(ratios), statistics.median(ratios))
        return ({p: statistics.median(v) for p, v in walls.items()},
                {p: statistics.median(v) for p, v in cpus.items()}, spread, spread_ref)


FLAT_BLOCK = ("K%07d bolt" % 1).ljust(31) + " brass washer\r\n" + "\r\n" * 9


def flat_listing(path, lines):
    """The --flat listing: FLAT_BLOCK over and over, cut to `lines` lines."""
    blocks, rest = divmod(lines, 10)
    chunk = FLAT_BLOCK * 10_000
    with open(path, "w", newline="", encoding="ascii") as f:
        for _ in range(blocks // 10_000):
            f.write(chunk)
        f.write(FLAT_BLOCK * (blocks % 10_000))
        f.write("".join(FLAT_BLOCK.splitlines(keepends=True)[:rest]))


def flat_cost(binary, work, lines, repeat):
    """Prints the time per line at 1,000,000 and at `lines` lines; gives whether
    the target is met in both modes."""
    sizes = [1_000_000, lines]
    for n in sizes:
        flat_listing(os.path.join(work, "flat%d.txt" % sizes.index(n)), n)
    per_line = {}
    for mode in ("stream>null", "console"):
        for i, n in enumerate(sizes):
            walls = []
            for _ in range(repeat):
                argv = [binary, "flat%d.txt" % i, "flat.out"]
                wall = timed(argv, work)[0] if mode == "stream>null" else timed_console(argv, work)[0]
                walls.append(wall)
            per_line[mode, n] = statistics.median(walls) / n * 1e9
        os.remove(os.path.join(work, "flat.out"))
    print()
    print("cost of a line (ns, wall-clock medians of %d rounds)" % repeat)
    met = True
    for mode in ("stream>null", "console"):
        small, large = per_line[mode, sizes[0]], per_line[mode, sizes[1]]
        ok = large <= 1.2 * small
        met = met and ok
        print("  %-12s %d lines %6.1f   %d lines %6.1f   ratio %5.2f <= 1.2   %s"
              % (mode, sizes[0], small, sizes[1], large, large / small, verdict(ok)))
    return met


def verdict(ok):
    return "met" if ok else "NOT met"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lines", type=int, default=1_000_000)
    parser.add_argument("--long-lines", type=int, default=12_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "korvanel"))
    parser.add_argument("--flat", type=int, nargs="?", const=20_000_000, default=None,
                        metavar="LINES", help="also the cost of a line at LINES lines")
    parser.add_argument("--overlap", action="store_true",
                        help="also whether a second thread could hide the reads and writes")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        raise SystemExit("build the utility first: %s is missing" % binary)
    ensure_tools()

    # Memory-backed when there is one: the figures are of the programs, not of the disk.
    scratch = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
    with tempfile.TemporaryDirectory(prefix="kbench", dir=scratch) as work:
        floor_bin = os.path.join(work, "floor")
        rss_bin = os.path.join(work, "peak_rss")
        io_bin = os.path.join(work, "io_floor")
        overlap_bin = os.path.join(work, "overlap")
        reference_bin = os.path.join(work, "reference")
        for exe, src in ((floor_bin, "floor.cc"), (rss_bin, "peak_rss.cc"), (io_bin, "io_floor.cc"),
                         (overlap_bin, "overlap.cc"), (reference_bin, "reference.cc")):
            # The reference is written for AVX2 (and BMI2), which this machine must have.
            vector = ["-mavx2", "-mbmi", "-mbmi2", "-mpopcnt"] if src == "reference.cc" else []
            subprocess.run(["g++", "-std=c++20", "-O2", "-pthread"] + vector + ["-o", exe,
                            os.path.join(HERE, src)], check=True)
        listings = [("big.txt", "%d lines" % args.lines),
                    ("long.txt", "%d long lines" % args.long_lines)]
        generate(os.path.join(work, "big.txt"), args.lines)
        generate(os.path.join(work, "long.txt"), args.long_lines, text_width=4000)
        generate(os.path.join(work, "small.txt"), 10_000)
        for name, label in listings:
            size = os.path.getsize(os.path.join(work, name))
            print("listing %-20s %6.1f MB" % (label + ":", size / 1e6))
        print("in %s; %d rounds, medians" % (work, args.repeat))

        bench = Bench(binary, floor_bin, reference_bin, io_bin, work)
        med = {}
        cpu = {}
        spread = {}
        spread_ref = {}
        for name, _ in listings:
            med[name], cpu[name], spread[name], spread_ref[name] = bench.measure(name, args.repeat)
        _, _, small_pty = timed_console([binary, "small.txt", "small.out"], work)

        print()
        print("%-20s" % "wall clock, s" + "".join("%13s" % HEADINGS[p] for p in PROGRAMS))
        for name, label in listings:
            print("%-20s" % label + "".join("%13.3f" % med[name][p] for p in PROGRAMS))
        print("%-20s" % "CPU (user+sys), s" + "".join("%13s" % HEADINGS[p] for p in PROGRAMS))
        for name, label in listings:
            print("%-20s" % label + "".join("%13.3f" % cpu[name][p] for p in PROGRAMS))
        print()
        print("%-20s" % "wall / I/O floor" + "".join("%13s" % HEADINGS[p] for p in PROGRAMS))
        for name, label in listings:
            print("%-20s" % label + "".join("%13.2f" % (med[name][p] / med[name][IO_FLOOR[p]])
                                            for p in PROGRAMS))
            print("%-20s" % "  lowest-highest" +
                  "".join("%13s" % ("%.2f-%.2f" % spread[name][p]) for p in PROGRAMS))
        print("%-20s" % "wall / floor's" + "".join("%13s" % HEADINGS[p] for p in PROGRAMS))
        for name, label in listings:
            floor = med[name]["floor"]
            print("%-20s" % label + "".join("%13.2f" % (med[name][p] / floor) for p in PROGRAMS))
        # Console mode's column against the reference on the pty, the others
        # against the plain reference.
        print("%-20s" % "wall / reference" + "".join("%13s" % HEADINGS[p] for p in PROGRAMS))
        for name, label in listings:
            print("%-20s" % label + "".join("%13.2f" % (med[name][p] / med[name][REFERENCE_OF[p]])
                                            for p in PROGRAMS))
            print("%-20s" % "  lowest-highest" +
                  "".join("%13s" % ("%.2f-%.2f" % spread_ref[name][p][:2]) for p in PROGRAMS))
        print("%-20s" % "times mawk, big" +
              "".join("%13.2f" % (med["big.txt"][p] / med["big.txt"]["mawk"]) for p in PROGRAMS))

        small_rss = peak_rss_kib(rss_bin, [binary, "small.txt", "rss1.out"], work)
        big_rss = peak_rss_kib(rss_bin, [binary, "big.txt", "rss2.out"], work)
        long_rss = peak_rss_kib(rss_bin, [binary, "long.txt", "rss3.out"], work)
        big_pty = bench.pty_bytes["big.txt"]
        print()
        print("peak RSS (stream mode): 10,000 lines %d KiB, %d lines %d KiB, long lines %d KiB"
              % (small_rss, args.lines, big_rss, long_rss))
        print("bytes sent to the pty:  10,000 lines %d, %d lines %d, long lines %d"
              % (small_pty, args.lines, big_pty, bench.pty_bytes["long.txt"]))

        targets = []
        for name, label, limit in (("big.txt", "%d lines" % args.lines, 1.2),
                                   ("long.txt", "long lines", 1.15)):
            for p in ("stream_null", "console"):
                reference = REFERENCE_OF[p]
                targets.append(("%s <= %.2f x %s, %s" % (HEADINGS[p], limit, HEADINGS[reference],
                                                         label),
                                med[name][p] / med[name][reference], limit, spread_ref[name][p]))
        print()
        print("targets")
        # Each round runs every program once, one after another: the median of
        # the rounds' own ratios cancels the machine's drift between rounds,
        # which moves the medians of the times apart by a fifth here, so the
        # verdict is taken on it; the ratio of the medians is shown beside it.
        print("  (the median of the rounds' ratios, the ratio of the medians, the"
              " lowest-highest round)")
        for text, ratio, limit, (low, high, paired) in targets:
            print("  %-44s %6.2f   %s   (%.2f; %.2f-%.2f)"
                  % (text, paired, verdict(paired <= limit), ratio, low, high))
        for name, label in listings:
            print("  %-44s %6.2f" % ("console / reference, %s" % label,
                                     med[name]["console"] / med[name]["reference"]))
        # "The same" allows for the few pages by which the peak of one program
        # varies from run to run (medians of five runs).
        print("  %-44s %6d   %s" % ("peak RSS < 4096 KiB at both sizes (KiB)", max(small_rss, big_rss),
                                     verdict(max(small_rss, big_rss) < 4096)))
        print("  %-44s %6d   %s" % ("peak RSS the same at both (within 128 KiB)",
                                     big_rss - small_rss, verdict(abs(big_rss - small_rss) <= 128)))
        # A hundred times the lines; flat means no more than twice the bytes.
        print("  %-44s %6.2f   %s" % ("pty bytes flat: %d lines / 10,000 <= 2" % args.lines,
                                       big_pty / max(small_pty, 1), verdict(big_pty <= 2 * small_pty)))

        # The extract to the null device: written as a file is, not a device.
        nul = statistics.median(timed([binary, "big.txt", "NUL"], work)[0]
                                for _ in range(args.repeat))
        print("  %-44s %6.2f   (%.3f s; stream>null %.3f s)" % (
            "extract to NUL / stream>null, %d lines" % args.lines, nul / med["big.txt"]["stream_null"],
            nul, med["big.txt"]["stream_null"]))

        # The extract to the console device, standard output a file: the
        # extract and the stream in one file, gathered like the stream.
        def to_con():
            with open(os.path.join(work, "con.txt"), "wb") as f:
                return timed([binary, "big.txt", "CON"], work, stdout=f)[0]
        con = statistics.median(to_con() for _ in range(args.repeat))
        os.remove(os.path.join(work, "con.txt"))
        print("  %-44s %6.2f   (%.3f s; stream>file %.3f s)" % (
            "extract to CON / stream>file, %d lines" % args.lines, con / med["big.txt"]["stream_file"],
            con, med["big.txt"]["stream_file"]))

        # And on the terminal, where the console device draws at the cursor.
        con_walls = []
        for _ in range(args.repeat):
            wall, _, con_pty = timed_console([binary, "big.txt", "CON"], work)
            con_walls.append(wall)
        con_pty_wall = statistics.median(con_walls)
        print("  %-44s %6.2f   (%.3f s, %d bytes to the pty; console %.3f s)" % (
            "extract to CON on the pty / console, %d lines" % args.lines,
            con_pty_wall / med["big.txt"]["console"], con_pty_wall, con_pty, med["big.txt"]["console"]))

        if args.flat:
            flat_cost(binary, work, args.flat, args.repeat)
        if args.overlap:
            print()
            print("overlap on %d lines (medians of %d rounds, ms): a second thread pays off only"
                  % (args.lines, args.repeat))
            print("where the pair in two threads takes clearly less than the two in series")
            print(subprocess.run([overlap_bin, "big.txt", bench.reference_copy("big.txt"),
                                  "overlap.out", str(args.repeat)], cwd=work, check=True,
                                 capture_output=True, text=True).stdout, end="")

        print()
        if bench.differs:
            for listing, program in bench.differs:
                print("extract of %s on %s differs from the first floor run's" % (HEADINGS[program], listing))
            sys.exit(1)
        print("extracts identical: korvanel in all three modes, mawk, the floor and the reference,"
              " both listings")


if __name__ == "__main__":
    main()
