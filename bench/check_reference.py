#!/usr/bin/env python3
"""Checks that bench/reference.cc extracts what korvanel extracts.

    bench/check_reference.py [--listings N] [--seed S] [--binary build/korvanel]

Builds the reference as bench/run.py does and runs both programs on a few
listings made to meet the reader's edges (a line cut by the reference's
read, a CR there with its LF in the next read, runs of NULs longer than a
read, a line of 32,767 bytes), then on N random listings (default 300) of
key lines, texts, rulers and stray bytes (NUL, 1Ah, lone LF, LF CR, CR CR, a
lone CR, bytes of 80h and up), some larger than a read and some with lines
of 32,767 bytes and more. The extracts must be byte for byte the same, and
both programs must succeed or both fail. Exits 1 on the first few that
differ, naming the seed.
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
READ = 1 << 18  # the reference's read size

WORDS = [b"alpha", b"bolt", b"@", b"`", b"[", b"_", b"{", b"9", b"Zz", b"\xe9t\xe9", b"-", b".", b"%"]
ENDS = [b"\r\n"] * 12 + [b"\r", b"\n", b"\n\r", b"\r\r", b"\r\r\n", b"\x00\r\n", b"\n\x00\r", b""]


def edges():
    """Listings at the edges of the reference's reading."""
    key = b"K edge".ljust(31)
    return [
        key + b"a" * 20000 + b"\x00" * (3 * READ) + b" text\r\nK2\r\n",
        key + b"a" * 200 + b"\n" + b"\x00" * READ + b"\rK3".ljust(31) + b"xx\r\n",
        key + b"a" * 200 + b"\n" + b"\x00" * (READ - 232 - 1) + b"\r\nK4 x\r\n",
        key + b"." * (READ - 32 - 1 - 31) + b"\r\n" + b" " * 31 + b"t\r\n",
        b"\x00" * (READ - 1) + b"\n" + b"\x00" * 5 + b"\r" + b"K5".ljust(31) + b"zz\r\n",
        b"K6\n" + b"\x00" * (READ - 2) + b"\r\n\r" + b"K7".ljust(31) + b"zz\r\n",
        b"K8\r\n" + key + b"x" * (32766 - 31) + b"\r\nK9 y\r\n",
        b"K8\r\n" + key + b"x" * (32767 - 31) + b"\r\nK9 y\r\n",
        b"K8\r\n" + key + b"\x00" * 40000 + b"x" * (32766 - 31) + b"\r\nK9 y\r\n",
    ]


def line(rnd, big):
    def word():
        return rnd.choice(WORDS)
    k = rnd.random()
    if k < 0.3:
        body = (b"K%d %s" % (rnd.randint(0, 99999), word())).ljust(31) + \
            b" ".join(word() for _ in range(rnd.randint(0, 9)))
    elif k < 0.4:
        body = b" " * rnd.randint(0, 40) + b" ".join(word() for _ in range(rnd.randint(0, 5)))
    elif k < 0.5:
        body = b"%" + b" " * rnd.randint(0, 40) + word()
    elif k < 0.6:
        body = b"-" * rnd.randint(0, 40) + rnd.choice([b"", b" x", b" -", b"@"])
    elif k < 0.7:
        body = b""
    elif k < 0.8:
        body = bytes(rnd.choice(b"\x00\x1a\n\r\t aZ9@`.-%\x80\xff") for _ in range(rnd.randint(0, 100)))
    elif k < 0.85 and big:
        size = rnd.choice([32766 - 31, 32767 - 31, 40000, rnd.randint(60, 5000)])
        body = b"K long".ljust(31) + bytes(rnd.choice(b" .-,a") for _ in range(size))
    elif k < 0.88 and big:
        body = b"K nul".ljust(31) + b"a" * rnd.randint(0, 30000) + rnd.choice([b"", b"\n"]) + \
            b"\x00" * rnd.randint(1000, 400000) + rnd.choice([b"", b"\n", b"\n\x00", b"x"])
    elif k < 0.92:
        body = b"K t".ljust(31) + b"." * rnd.randint(0, 100) + rnd.choice([b"", b"x", b"."])
    else:
        body = bytes(rnd.choice(b" .-,a\x00") for _ in range(rnd.randint(20, 300)))
    return body + rnd.choice(ENDS)


def listing(seed):
    rnd = random.Random(seed)
    size = rnd.choice([100, 2000, 10000, 70000, READ + 40000, 2 * READ + 80000])
    big = rnd.random() < 0.1
    parts = []
    n = 0
    while n < size:
        parts.append(line(rnd, big))
        n += len(parts[-1])
    data = b"".join(parts)
    if rnd.random() < 0.1:
        at = rnd.randrange(len(data) + 1)
        data = data[:at] + b"\x1a" + data[at:]
    return data


def run(argv, work):
    """Whether the run failed, and the extract."""
    out = os.path.join(work, argv[-1])
    if os.path.exists(out):
        os.remove(out)
    status = subprocess.run(argv, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode
    with open(out, "rb") as f:
        return status != 0, f.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listings", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "korvanel"))
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        raise SystemExit("build the utility first: %s is missing" % binary)
    with tempfile.TemporaryDirectory(prefix="kref") as work:
        reference = os.path.join(work, "reference")
        subprocess.run(["g++", "-std=c++20", "-O2", "-mavx2", "-mbmi", "-mbmi2", "-mpopcnt", "-o",
                        reference, os.path.join(HERE, "reference.cc")], check=True)
        cases = [("edge %d" % i, data) for i, data in enumerate(edges())]
        cases += [("seed %d" % s, None) for s in range(args.seed, args.seed + args.listings)]
        differ = 0
        failed = 0
        for name, data in cases:
            if data is None:
                data = listing(int(name.split()[1]))
            # Short names: the utility takes only names of the 8.3 form.
            with open(os.path.join(work, "in.txt"), "wb") as f:
                f.write(data)
            ours = run([binary, "in.txt", "k.out"], work)
            theirs = run([reference, "in.txt", "r.out"], work)
            failed += ours[0]
            if ours != theirs:
                differ += 1
                print("%s (%d bytes): korvanel %s, %d bytes; reference %s, %d bytes"
                      % (name, len(data), "failed" if ours[0] else "succeeded", len(ours[1]),
                         "failed" if theirs[0] else "succeeded", len(theirs[1])))
                if differ >= 5:
                    break
        print("%d listings, %d where korvanel failed, %d differ" % (len(cases), failed, differ))
        sys.exit(1 if differ else 0)


if __name__ == "__main__":
    main()
