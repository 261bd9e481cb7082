#!/usr/bin/env python3
"""Hostile inputs against vardello-convert and the window: time and peak memory of each.

    attack/attack.py [--build DIR] [--only SUBSTRING] [--keep]

Makes every input at run time in DIR/attack/ (removed afterwards unless --keep), runs the
programs on them one at a time and prints one row per input: wall time and peak resident memory
(ru_maxrss of the child) against the budget, PASS or FAIL. The budget is that of a small icon
measured in the same run, plus 1 s and plus 256 MB; a batch of 16 sources may take threads x that.
Every run has a timeout (ATTACK_TIMEOUT, default 60 s) and an address-space cap (ATTACK_CAP_MB,
default 4096): a run that hangs is killed, one that meets the cap fails. Exit status 1 when any
row fails.
"""

import argparse
import functools
import os
import random
import resource
import shutil
import signal
import struct
import sys
import threading
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TIMEOUT = float(os.environ.get("ATTACK_TIMEOUT", "60"))
CAP = int(os.environ.get("ATTACK_CAP_MB", "4096")) << 20
BUDGET_TIME = 1.0
BUDGET_MEMORY = 256 << 20
# The converter spreads a batch of 16 or more over this many threads.
THREADS = max(1, min(os.cpu_count() or 1, 8))
OUT_OF_MEMORY = ("Out of memory", "std::bad_alloc")
GNU_TIME = "/usr/bin/time"
# A source that blocks the reader is given this long before it counts as a hang.
HANG = min(TIMEOUT, 5.0)


# ---- bytes --------------------------------------------------------------------------------------

def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def dib(size=32, bits=4):
    """A BITMAPINFOHEADER icon image of one colour, with its palette and an all-opaque mask."""
    stride = (size * bits + 31) // 32 * 4
    mask_stride = (size + 31) // 32 * 4
    entries = 1 << bits if bits <= 8 else 0
    header = u32(40) + u32(size) + u32(2 * size) + u16(1) + u16(bits) + u32(0) * 6
    palette = b"".join(bytes([(i * 37) & 255, (i * 91) & 255, (i * 53) & 255, 0]) for i in range(entries))
    return header + palette + b"\x11" * (stride * size) + b"\0" * (mask_stride * size)


def png_chunk(kind, data, bad_crc=False):
    crc = zlib.crc32(kind + data) ^ (0xFFFFFFFF if bad_crc else 0)
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc & 0xFFFFFFFF)


def png_ihdr(width, height):
    return png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))


PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png(width, height, zstream, extra_chunks=(), idat_size=1 << 16, bad_last_crc=False):
    """An RGBA PNG over the zlib stream given, split into IDATs of idat_size bytes."""
    idats = [zstream[i:i + idat_size] for i in range(0, len(zstream), idat_size)] or [b""]
    body = b"".join(png_chunk(b"IDAT", d, bad_last_crc and i == len(idats) - 1) for i, d in enumerate(idats))
    return PNG_SIGNATURE + png_ihdr(width, height) + b"".join(extra_chunks) + body + png_chunk(b"IEND", b"")


def image_rows(width, height, kinds=3):
    """Filtered RGBA rows: a few kinds of noisy rows over all five filters, as a photo-like icon
    costs to unfilter, kept few so that the stream stays small."""
    rng = random.Random(width * 7919 + height)
    pool = [rng.randbytes(4 * width) for _ in range(kinds)]
    return b"".join(bytes([y % 5]) + pool[y % kinds] for y in range(height))


def large_png(bad_last_crc=False):
    # The broken one small, so that a group can hold many copies of it.
    rows = image_rows(2048, 2048, 1 if bad_last_crc else 3)
    return png(2048, 2048, zlib.compress(rows, 9), bad_last_crc=bad_last_crc)


def small_png(extra_chunks=()):
    return png(32, 32, zlib.compress(image_rows(32, 32), 9), extra_chunks)


@functools.lru_cache(maxsize=None)
def text_bomb_png(target_size):
    """A 32x32 PNG with zTXt and iTXt chunks up to target_size bytes, each inflating to 7.9 MB:
    just below what libpng takes into memory from one chunk."""
    text = zlib.compress(b"a" * 7_900_000, 9)
    chunks = []
    size = 0
    while size < target_size:
        if len(chunks) % 2 == 0:
            c = png_chunk(b"zTXt", b"Comment\0\0" + text)
        else:
            c = png_chunk(b"iTXt", b"Comment\0\1\0\0\0" + text)
        chunks.append(c)
        size += len(c)
    return small_png(chunks)


def adler32_with_zeros(adler, count):
    a, b = adler & 0xFFFF, adler >> 16
    return ((b + count * a) % 65521) << 16 | a


@functools.lru_cache(maxsize=None)
def inflate_bomb_png(file_size, bad_last_crc=False):
    """A valid 32x32 PNG whose zlib stream goes on with zeros past its last row until the file is
    about file_size bytes: about 1000 times that to inflate."""
    rows = image_rows(32, 32)
    c = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    head = c.compress(rows) + c.flush(zlib.Z_FULL_FLUSH)
    unit_zeros = 1 << 20
    # After a full flush the compressor starts afresh, so a unit of zeros can be repeated as such.
    unit = c.compress(b"\0" * unit_zeros) + c.flush(zlib.Z_FULL_FLUSH)
    units = max(1, (file_size - len(head)) // len(unit))
    tail = c.flush(zlib.Z_FINISH)
    adler = adler32_with_zeros(zlib.adler32(rows), units * unit_zeros)
    stream = b"\x78\xda" + head + unit * units + tail + struct.pack(">I", adler)
    return png(32, 32, stream, idat_size=1 << 20, bad_last_crc=bad_last_crc)


def ico(images, trailing=b""):
    """An icon file of the given images (bytes), one directory entry each."""
    out = u16(0) + u16(1) + u16(len(images))
    offset = 6 + 16 * len(images)
    for data in images:
        out += bytes([32, 32, 0, 0]) + u16(1) + u16(32) + u32(len(data)) + u32(offset)
        offset += len(data)
    return out + b"".join(images) + trailing


def group(ids):
    """An RT_GROUP_ICON directory naming the given icon ids."""
    return u16(0) + u16(1) + u16(len(ids)) + b"".join(
        bytes([32, 32, 0, 0]) + u16(1) + u16(32) + u32(0) + u16(i) for i in ids)


# ---- PE -----------------------------------------------------------------------------------------

SECTION_RVA = 0x1000
SECTION_FILE_OFFSET = 0x200
SUBDIRECTORY = 0x80000000


class Resources:
    """A resource section built bottom-up after a root reserved at its start."""

    def __init__(self):
        self.buf = bytearray(16 + 8 * 2)

    def put(self, data):
        at = len(self.buf)
        self.buf += data
        self.buf += b"\0" * (-len(self.buf) % 4)
        return at

    def directory(self, entries):
        """entries: (id, target) with target an offset or'ed with SUBDIRECTORY, or a data entry."""
        return self.put(u32(0) * 3 + u16(0) + u16(len(entries)) +
                        b"".join(u32(i) + u32(t) for i, t in entries))

    def data(self, blob):
        at = self.put(blob)
        return self.put(u32(SECTION_RVA + at) + u32(len(blob)) + u32(0) * 2)

    def language(self, data_entry, languages=1):
        return self.directory([(0x409 + k, data_entry) for k in range(languages)])

    def finish(self, icon_names, group_names):
        root = u32(0) * 3 + u16(0) + u16(2)
        root += u32(3) + u32(SUBDIRECTORY | self.directory(icon_names))
        root += u32(14) + u32(SUBDIRECTORY | self.directory(group_names))
        self.buf[0:len(root)] = root
        return bytes(self.buf)


def pe_file(section):
    optional = bytearray(224)
    optional[0:2] = u16(0x10B)
    optional[60:64] = u32(SECTION_FILE_OFFSET)  # SizeOfHeaders
    optional[92:96] = u32(16)                   # NumberOfRvaAndSizes
    optional[112:120] = u32(SECTION_RVA) + u32(len(section))
    out = b"MZ" + b"\0" * 0x3A + u32(0x40)
    out += b"PE\0\0" + u16(0x14C) + u16(1) + u32(0) * 3 + u16(len(optional)) + u16(0x102) + bytes(optional)
    out += b".rsrc\0\0\0" + u32(len(section)) + u32(SECTION_RVA) + u32(len(section)) + u32(SECTION_FILE_OFFSET)
    out += b"\0" * 16
    return out + b"\0" * (SECTION_FILE_OFFSET - len(out)) + section


def pe_with_icons(icons, group_ids, padding=0):
    """icons: id -> image bytes; one group naming group_ids; padding bytes before the images."""
    r = Resources()
    if padding:
        r.put(b"\0" * padding)
    names = [(i, SUBDIRECTORY | r.language(r.data(data))) for i, data in sorted(icons.items())]
    groups = [(1, SUBDIRECTORY | r.language(r.data(group(group_ids))))]
    return pe_file(r.finish(names, groups))


def pe_one_image_many_ids(image, count):
    """count icon ids, each with its own language directory, all naming the same image bytes."""
    r = Resources()
    entry = r.data(image)
    names = [(i, SUBDIRECTORY | r.language(entry)) for i in range(1, count + 1)]
    groups = [(1, SUBDIRECTORY | r.language(r.data(group(range(1, count + 1)))))]
    return pe_file(r.finish(names, groups))


def pe_wide_language_directory(icons, languages):
    """icons ids that share one language directory of `languages` entries, and a group naming them."""
    r = Resources()
    shared = r.language(r.data(dib(16, 4)), languages)
    names = [(i, SUBDIRECTORY | shared) for i in range(1, icons + 1)]
    groups = [(1, SUBDIRECTORY | r.language(r.data(group(range(1, icons + 1)))))]
    return pe_file(r.finish(names, groups))


@functools.lru_cache(maxsize=None)
def pe_many_groups(image, groups, entries):
    """groups icon groups, all over one group directory of entries entries, each naming the one
    RT_ICON image: about 14 bytes a group entry and 8 a group, whatever the product."""
    r = Resources()
    names = [(1, SUBDIRECTORY | r.language(r.data(image)))]
    shared = r.language(r.data(group([1] * entries)))
    return pe_file(r.finish(names, [(i, SUBDIRECTORY | shared) for i in range(1, groups + 1)]))


@functools.lru_cache(maxsize=None)
def flat_png(side):
    """A side x side PNG of one colour: 16 KB of file for 2048 x 2048, as costly to decode as any."""
    rows = (b"\0" + b"\x80\x40\x20\xff" * side) * side
    return png(side, side, zlib.compress(rows, 9), idat_size=1 << 20)


# ---- NE -----------------------------------------------------------------------------------------

def ne_huge_icon_table(table_bytes):
    """An NE program whose first group names one small icon, followed by RT_ICON type blocks of
    65535 entries each until the resource table is table_bytes long."""
    shift = 4
    group_at, icon_at, table_at = 0x100, 0x200, 0x800
    image = dib(32, 4)
    out = bytearray(table_at)
    out[0:2] = b"MZ"
    out[0x3C:0x40] = u32(0x40)
    out[0x40:0x42] = b"NE"
    out[0x40 + 0x24:0x40 + 0x28] = u16(table_at - 0x40) + u16(0xFFFF)
    g = group([1])
    out[group_at:group_at + len(g)] = g
    out[icon_at:icon_at + len(image)] = image

    def name_info(offset, length, ident):
        units = (length + (1 << shift) - 1) >> shift
        return u16(offset >> shift) + u16(units) + u16(0x30) + u16(0x8000 | ident) + u32(0)

    out += u16(shift)
    out += u16(0x800E) + u16(1) + u32(0) + name_info(group_at, len(g), 1)
    block = u16(0x8003) + u16(65535) + u32(0) + b"".join(
        name_info(icon_at, len(image), 1 + k % 0x7FFF) for k in range(65535))
    out += block * max(1, table_bytes // len(block))
    out += u16(0)
    return bytes(out)


# ---- running ------------------------------------------------------------------------------------

class Run:
    def __init__(self, seconds, rss, exit_code, signal_number, stderr, timed_out):
        self.seconds, self.rss, self.exit_code = seconds, rss, exit_code
        self.signal, self.stderr, self.timed_out = signal_number, stderr, timed_out


def run(argv, scratch, env=None, during=None, timeout=None, feed=None, closed_stdout=False):
    """Runs argv under GNU time, which reports its peak memory (a child forked from this big
    process would inherit this one's high-water mark), in a process group of its own, killed with
    it after the timeout; during() is called while it runs. The time is wall time. feed(fd), on a
    thread of its own, writes the child's standard input into a pipe; with closed_stdout the child's
    standard output is a pipe nobody reads any more."""
    err_path = os.path.join(scratch, "stderr.txt")
    usage_path = os.path.join(scratch, "usage.txt")
    feed_pipe = os.pipe() if feed else None
    out_pipe = os.pipe() if closed_stdout else None
    if out_pipe:
        os.close(out_pipe[0])
    with open(err_path, "wb") as err, open(os.devnull, "rb") as null_in, open(os.devnull, "wb") as null_out:
        start = time.monotonic()
        pid = os.fork()
        if pid == 0:
            try:
                os.setsid()
                resource.setrlimit(resource.RLIMIT_AS, (CAP, CAP))
                # As a shell starts it: SIGPIPE at its default, whatever this process does with it.
                signal.signal(signal.SIGPIPE, signal.SIG_DFL)
                os.dup2(feed_pipe[0] if feed_pipe else null_in.fileno(), 0)
                os.dup2(out_pipe[1] if out_pipe else null_out.fileno(), 1)
                os.dup2(err.fileno(), 2)
                os.execve(GNU_TIME, [GNU_TIME, "-o", usage_path, "-f", "%x %M", *argv],
                          env if env is not None else os.environ)
            finally:
                os._exit(127)
    killed = threading.Event()

    def kill():
        killed.set()
        try:
            os.killpg(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    timer = threading.Timer(timeout or TIMEOUT, kill)
    timer.start()
    feeder = None
    if feed_pipe:
        os.close(feed_pipe[0])

        def feeding():
            try:
                feed(feed_pipe[1])
            except OSError:
                pass  # the reader stopped reading: that is its answer
            finally:
                os.close(feed_pipe[1])

        feeder = threading.Thread(target=feeding)
        feeder.start()
    if out_pipe:
        os.close(out_pipe[1])
    if during:
        during()
    os.waitpid(pid, 0)
    if feeder:
        feeder.join()
    seconds = time.monotonic() - start
    timer.cancel()
    with open(err_path, "rb") as f:
        stderr = f.read().decode("utf-8", "replace")
    exit_code, signal_number, rss = None, 0, 0
    try:
        with open(usage_path) as f:
            lines = f.read().splitlines()
        for line in lines:
            if line.startswith("Command terminated by signal "):
                signal_number = int(line.rsplit(" ", 1)[1])
        code, kb = lines[-1].split()
        rss = int(kb) * 1024
        exit_code = None if signal_number else int(code)
    except (OSError, ValueError, IndexError):
        pass
    return Run(seconds, rss, exit_code, signal_number, stderr, killed.is_set() and (timeout or TIMEOUT))


def outcome(r):
    if r.timed_out:
        return "killed: no end after %g s" % r.timed_out
    if r.signal:
        return "died of " + signal.Signals(r.signal).name
    lines = [line for line in r.stderr.splitlines() if line.strip()]
    if r.exit_code == 0:
        return "converted" if not lines else "converted; " + lines[0][:60]
    first = lines[0] if lines else "(no message)"
    return "exit %s: %s" % (r.exit_code, first.split(": ", 2)[-1][:60])


def failures(r, time_limit, memory_limit, quiet=False):
    """quiet: an exit 1 without a message is the answer wanted (a reader that went away)."""
    why = []
    if r.timed_out:
        why.append("hang")
    elif r.signal:
        why.append(signal.Signals(r.signal).name)
    elif r.exit_code not in (0, 1):
        why.append("exit %s" % r.exit_code)
    elif r.exit_code == 1 and not r.stderr.strip() and not quiet:
        why.append("no message")
    # A run that met the cap may only have lost some of what libpng keeps, and say nothing.
    if any(m in r.stderr for m in OUT_OF_MEMORY) or r.rss > CAP * 0.9:
        why.append("memory cap")
    if r.seconds > time_limit:
        why.append("time")
    if r.rss > memory_limit:
        why.append("memory")
    return why


class Table:
    def __init__(self):
        self.rows = []
        self.lines = []
        self.failed = 0

    def header(self, base_time, base_rss):
        self.say("budget: a small icon's %.3f s and %.1f MB, + %.0f s and + %d MB per source; batch: %d threads"
                 % (base_time, base_rss / 2**20, BUDGET_TIME, BUDGET_MEMORY >> 20, THREADS))
        self.say("%-4s %-60s %9s %9s %10s %10s  %-6s %s" %
                 ("", "input", "time s", "limit s", "peak MB", "limit MB", "result", "outcome"))

    def say(self, line):
        self.lines.append(line)
        print(line)
        sys.stdout.flush()

    def row(self, fault, name, seconds, time_limit, rss, memory_limit, why, what):
        ok = not why
        self.failed += not ok
        result = "PASS" if ok else "FAIL"
        line = "%-4s %-60s %9.3f %9.3f %10.1f %10.1f  %-6s %s%s" % (
            fault, name[:60], seconds, time_limit, rss / 2**20, memory_limit / 2**20, result, what,
            "" if ok else "  [" + ", ".join(why) + "]")
        self.rows.append(line)
        self.say(line)


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--only", default="", help="run only the rows of this fault, or whose name has this")
    parser.add_argument("--keep", action="store_true", help="keep the made inputs")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    converter = os.path.join(build, "vardello-convert")
    window = os.path.join(build, "vardello")
    for program in (converter, window, GNU_TIME):
        if not os.access(program, os.X_OK):
            sys.exit("attack: %s is missing (make attack builds and installs what it needs)" % program)
    scratch = os.path.join(build, "attack")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    out_dir = os.path.join(scratch, "out")
    os.makedirs(out_dir)
    try:
        status = attack(converter, window, scratch, out_dir, args.only, args.keep)
    finally:
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)
    sys.exit(status)


def write(scratch, name, data):
    path = os.path.join(scratch, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def attack(converter, window, scratch, out_dir, only, keep):
    table = Table()
    small_ico = os.path.join(ROOT, "tests", "corpus", "ico", "nsis-llama-blue.ico")

    def convert(sources, extra=(), **kw):
        return run([converter, *extra, "-o", out_dir, *sources], scratch, **kw)

    base = [convert([small_ico]) for _ in range(5)]
    base_time, base_rss = median([r.seconds for r in base]), median([r.rss for r in base])
    time_limit, memory_limit = base_time + BUDGET_TIME, base_rss + BUDGET_MEMORY
    table.header(base_time, base_rss)
    table.row("base", "small icon (32x32, 256 colours)", base_time, time_limit, base_rss, memory_limit,
              failures(base[0], time_limit, memory_limit), outcome(base[0]))

    def wanted(fault, name):
        if only.isdigit() or only == "base":
            return only == fault
        return not only or only.lower() in name.lower()

    def one(fault, name, make, extra=()):
        if not wanted(fault, name):
            return
        path = make()
        r = convert([path], extra)
        table.row(fault, "%s (%s)" % (name, size_text(path)), r.seconds, time_limit, r.rss, memory_limit,
                  failures(r, time_limit, memory_limit), outcome(r))
        if not keep and path.startswith(scratch):
            os.unlink(path)

    def batch(fault, name, make):
        """16 sources of one kind in one call, each under its own name."""
        if not wanted(fault, name):
            return
        first = make()
        sources = []
        for k in range(16):
            path = os.path.join(scratch, "batch-%02d-%s" % (k, os.path.basename(first)))
            os.link(first, path)
            sources.append(path)
        r = convert(sources)
        rounds = -(-16 // THREADS)
        t, m = base_time + rounds * BUDGET_TIME, base_rss + THREADS * BUDGET_MEMORY
        table.row(fault, "16 x %s in one call (%s each)" % (name, size_text(first)), r.seconds, t, r.rss, m,
                  failures(r, t, m), outcome(r))
        for path in sources:
            os.unlink(path)
        if not keep:
            os.unlink(first)

    # 1. One expensive image named over and over by the group.
    bad_png = large_png(bad_last_crc=True)
    one("1", "PE, group names a 2048 PNG with bad CRC 100 x",
        lambda: write(scratch, "repeat-100.exe", pe_with_icons({1: bad_png}, [1] * 100)))
    one("1", "PE, group names a 2048 PNG with bad CRC 20000 x",
        lambda: write(scratch, "repeat-20000.exe", pe_with_icons({1: bad_png}, [1] * 20000)))
    one("1", "PE, 20000 ids, one 2048 PNG with bad CRC",
        lambda: write(scratch, "ids-20000.exe", pe_one_image_many_ids(bad_png, 20000)))

    # 2. Text chunks that libpng inflates and keeps.
    one("2", "ico, PNG with zTXt/iTXt of 7.9 MB each",
        lambda: write(scratch, "text-771k.ico", ico([text_bomb_png(771_000)])))
    one("2", "ico, PNG with zTXt/iTXt of 7.9 MB each",
        lambda: write(scratch, "text-7m6.ico", ico([text_bomb_png(7_600_000)])))
    one("2", "PE, PNG icon with zTXt/iTXt of 7.9 MB each",
        lambda: write(scratch, "text-771k.exe", pe_with_icons({1: text_bomb_png(771_000)}, [1])))
    one("2", "PE, PNG icon with zTXt/iTXt of 7.9 MB each",
        lambda: write(scratch, "text-7m6.exe", pe_with_icons({1: text_bomb_png(7_600_000)}, [1])))
    batch("2", "ico with zTXt/iTXt", lambda: write(scratch, "text-batch.ico", ico([text_bomb_png(7_600_000)])))

    # 3. IDAT data past the last row; with a bad CRC and a byte after the PNG, the .ico road reads
    # the image a second time up to the end of the file.
    one("3", "ico, 32x32 PNG, zlib stream past its rows",
        lambda: write(scratch, "idat-1m.ico", ico([inflate_bomb_png(1 << 20)])))
    one("3", "ico, the same, bad last CRC, byte after the PNG",
        lambda: write(scratch, "idat-4m.ico", ico([inflate_bomb_png(4 << 20, bad_last_crc=True)], b"\0")))
    one("3", "PE, 32x32 PNG icon, zlib stream past its rows",
        lambda: write(scratch, "idat-4m.exe", pe_with_icons({1: inflate_bomb_png(4 << 20)}, [1])))

    # 4. An executable cut short by another process while it is read.
    if wanted("4", "truncated"):
        truncation_rows(table, convert, scratch, time_limit, memory_limit)

    # 5. Sources that are no regular file.
    if wanted("5", "fifo"):
        fifo = os.path.join(scratch, "fifo.ico")
        os.mkfifo(fifo)
        r = convert([fifo], timeout=HANG)
        table.row("5", "FIFO, nobody writes", r.seconds, time_limit, r.rss, memory_limit,
                  failures(r, time_limit, memory_limit), outcome(r))
        os.unlink(fifo)
        os.mkfifo(fifo)
        # A writer that has written "MZ" and holds the FIFO open: the reader gets no end of file.
        writer = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
        os.write(writer, b"MZ")
        r = convert([fifo], timeout=HANG)
        os.close(writer)
        table.row("5", "FIFO, a writer holds it open", r.seconds, time_limit, r.rss, memory_limit,
                  failures(r, time_limit, memory_limit), outcome(r))
        os.unlink(fifo)
    one("5", "character device /dev/zero", lambda: "/dev/zero")

    # 6. NE resource table of 200 MB.
    one("6", "NE, 200 MB of RT_ICON entries, group of 1",
        lambda: write(scratch, "ne-table.exe", ne_huge_icon_table(200 << 20)))

    # 7. A language directory read again for every group entry.
    one("7", "PE, 40000 icons sharing a 65535-language directory",
        lambda: write(scratch, "languages.exe", pe_wide_language_directory(40000, 65535)))

    # 8. An icon file padded to 1 GB (sparse: no disk is used).
    def padded_ico():
        path = write(scratch, "padded-1g.ico", ico([dib(32, 4)]))
        os.truncate(path, 1 << 30)
        return path

    one("8", "ico, one 32x32 image, padded to 1 GB", padded_ico)
    batch("8", "ico padded to 1 GB", padded_ico)

    # 12. Large but valid: a 2048 x 2048 PNG entry brought down to 32 x 32.
    good_png = large_png()
    one("12", "ico, valid 2048x2048 PNG at --icon-size 32",
        lambda: write(scratch, "png-2048.ico", ico([good_png])), ["--icon-size", "32"])
    one("12", "PE, valid 2048x2048 PNG icon at --icon-size 32",
        lambda: write(scratch, "png-2048.exe", pe_with_icons({1: good_png}, [1])), ["--icon-size", "32"])
    batch("12", "valid 2048x2048 PNG .ico", lambda: write(scratch, "png-2048-batch.ico", ico([good_png])))

    # 13. Counts multiplied: groups x entries naming one tiny image, or thousands of groups naming
    # one large one, listed or converted whole.
    for groups, entries, extra in ((10, 65535, ["--list"]), (10, 65535, ["--json"]), (100, 65535, ["--list"]),
                                   (1000, 65535, ["--group", "9"]), (1000, 65535, ["--all"])):
        one("13", "PE, %d groups x %d entries, 1-byte image, %s" % (groups, entries, " ".join(extra)),
            lambda g=groups, e=entries: write(scratch, "groups-%d.exe" % g, pe_many_groups(b"\1", g, e)), extra)
        shutil.rmtree(out_dir, ignore_errors=True)
        os.makedirs(out_dir)
    for extra in (["--all"], ["--all", "--icon-size", "256"]):
        one("13", "PE, 65535 groups naming one 2048 PNG, %s" % " ".join(extra),
            lambda: write(scratch, "groups-65535.exe", pe_many_groups(flat_png(2048), 65535, 1)), extra)
        shutil.rmtree(out_dir, ignore_errors=True)
        os.makedirs(out_dir)

    # 14. Standard input without end: 2 GB of an executable that never ends.
    if wanted("14", "standard input"):
        def endless(fd):
            os.write(fd, b"MZ")
            zeros = b"\0" * (1 << 20)
            for _ in range(2048):
                os.write(fd, zeros)

        r = run([converter, "-o", out_dir, "-"], scratch, feed=endless)
        table.row("14", "2 GB on standard input", r.seconds, time_limit, r.rss, memory_limit,
                  failures(r, time_limit, memory_limit), outcome(r))

    # 15. A reader that went away: exit 1 (quietly for standard output), no death by SIGPIPE.
    if wanted("15", "closed pipe"):
        for extra in (["-o", "-"], ["--json"]):
            r = run([converter, *extra, small_ico], scratch, closed_stdout=True)
            why = failures(r, time_limit, memory_limit, quiet=True) + (["exit 0"] if r.exit_code == 0 else [])
            table.row("15", "%s into a closed pipe" % " ".join(extra), r.seconds, time_limit, r.rss, memory_limit,
                      why, outcome(r))

    # 16. A deep tree walked with -r: the walk's state must not grow with the depth squared. An
    # icon at every 500th level and at the bottom; past the system's longest path the walk
    # reports the folder it cannot open.
    for levels in (2000, 10000):
        name = "-r over a tree %d levels deep, an icon every 500" % levels
        if not wanted("16", name):
            continue
        root, mirror = os.path.join(scratch, "deep"), os.path.join(scratch, "deep-out")
        deep_tree(root, levels, 500)
        os.makedirs(mirror)
        r = run([converter, "-r", "-o", mirror, root], scratch)
        table.row("16", name, r.seconds, time_limit, r.rss, memory_limit, failures(r, time_limit, memory_limit),
                  outcome(r))
        remove_deep_tree(root)
        remove_deep_tree(mirror)

    # 9. The window's hive.
    if wanted("9", "hive"):
        hive_rows(table, window, scratch)

    summary = "%d of %d rows failed" % (table.failed, len(table.rows))
    print(summary)
    with open(os.path.join(os.path.dirname(scratch), "attack.txt"), "w") as f:
        f.write("\n".join(table.lines + [summary]) + "\n")
    return 1 if table.failed else 0


def deep_tree(root, levels, icon_every):
    """A chain of folders "d" under root, levels deep, made through descriptors since its paths
    grow past the longest one the system takes; an icon file i.ico in every icon_every-th."""
    icon = ico([dib(32, 4)])
    os.makedirs(root)
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for level in range(1, levels + 1):
        os.mkdir("d", dir_fd=fd)
        inner = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = inner
        if level % icon_every == 0 or level == levels:
            out = os.open("i.ico", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
            os.write(out, icon)
            os.close(out)
    os.close(fd)


def remove_deep_tree(root):
    """Removes a chain made by deep_tree (or its mirror) from the top: each step moves what is
    below the first level up a level, so no path ever grows long (shutil.rmtree recurses)."""
    inner, below, kept = os.path.join(root, "d"), os.path.join(root, "d", "d"), os.path.join(root, "x")
    while os.path.isdir(inner):
        for entry in os.listdir(inner):
            if entry != "d":
                os.unlink(os.path.join(inner, entry))
        if os.path.isdir(below):
            os.rename(below, kept)
            os.rmdir(inner)
            os.rename(kept, inner)
        else:
            os.rmdir(inner)
    shutil.rmtree(root, ignore_errors=True)


def size_text(path):
    try:
        size = os.stat(path).st_size
    except OSError:
        return "?"
    if size == 0:
        return "0 B"
    if size < 1 << 20:
        return "%.0f KB" % (size / 1024)
    return "%.1f MB" % (size / 2**20)


def truncation_rows(table, convert, scratch, time_limit, memory_limit):
    """Runs on fresh copies that this process truncates to 4 KB while the converter reads them."""
    def racing(name, data, runs, delay):
        worst_time, worst_rss, deaths, others = 0.0, 0, 0, []
        path = os.path.join(scratch, "truncated.exe")
        last = None
        for k in range(runs):
            write(scratch, "truncated.exe", data)
            wait = delay(k)

            def cut():
                end = time.monotonic() + wait
                while time.monotonic() < end:
                    pass
                os.truncate(path, 4096)

            r = convert([path], during=cut)
            worst_time, worst_rss = max(worst_time, r.seconds), max(worst_rss, r.rss)
            why = failures(r, time_limit, memory_limit)
            if r.signal:
                deaths += 1
            elif why:
                others += why
            last = r if (last is None or why) else last
        why = sorted(set(others))
        if deaths:
            why.insert(0, "%d of %d died" % (deaths, runs))
        table.row("4", "%s (%s), %d runs" % (name, size_text_bytes(len(data)), runs), worst_time, time_limit,
                  worst_rss, memory_limit, why, outcome(last))

    # An ordinary executable of 2 MB whose icon lies at its end, cut at random moments of its read.
    plain = pe_with_icons({1: dib(32, 8), 2: dib(16, 4)}, [1, 2], padding=2 << 20)
    timing = write(scratch, "timing.exe", plain)
    typical = median([convert([timing]).seconds for _ in range(5)])
    rng = random.Random(4)
    racing("PE, truncated at a random moment", plain, 600, lambda k: rng.uniform(0, 1.5 * typical))
    # A slow read (the wide language directory), cut 0.3 s in.
    slow = pe_wide_language_directory(40000, 65535)
    racing("PE, slow read truncated at 0.3 s", slow, 10, lambda k: 0.3)


def size_text_bytes(size):
    return "%.0f KB" % (size / 1024) if size < 1 << 20 else "%.1f MB" % (size / 2**20)


def hive_rows(table, window, scratch):
    """The window started with a small hive, then with 16 MB of blank lines; each run ends at its
    first frame. Budget: the small hive's start plus 1 s and 256 MB."""
    key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morlanth\\Vardello]\n"
    small = 'REGEDIT4\n\n' + key + '"Screen Left"=dword:00000064\n"Screen Top"=dword:00000064\n'
    big_head = "REGEDIT4\n\n" + key
    big = big_head + "\n" * ((16 << 20) - len(big_head))
    runtime = os.path.join(scratch, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)

    def start(text):
        state = os.path.join(scratch, "state")
        shutil.rmtree(state, ignore_errors=True)
        os.makedirs(os.path.join(state, "vardello"))
        with open(os.path.join(state, "vardello", "registry.reg"), "w") as f:
            f.write(text)
        env = dict(os.environ, XDG_STATE_HOME=state, QT_QPA_PLATFORM="offscreen",
                   VARDELLO_EXIT_AFTER_FIRST_FRAME="1", XDG_RUNTIME_DIR=runtime)
        return run([window], scratch, env=env)

    base = [start(small) for _ in range(3)]
    base_time, base_rss = median([r.seconds for r in base]), median([r.rss for r in base])
    t, m = base_time + BUDGET_TIME, base_rss + BUDGET_MEMORY
    table.row("base", "window to first frame, small hive", base_time, t, base_rss, m,
              failures(base[0], t, m), window_outcome(base[0]))
    r = start(big)
    table.row("9", "window to first frame, hive of 16 MB blank lines", r.seconds, t, r.rss, m,
              failures(r, t, m), window_outcome(r))


def window_outcome(r):
    return "first frame" if r.exit_code == 0 and not r.timed_out else outcome(r)


if __name__ == "__main__":
    main()
