#!/usr/bin/env python3
"""Hostile executables for the exe fuzz target's seeds and for measuring the converter on them.

    fuzz/make_exe_seeds.py               writes the seeds (each under the target's 1 MB) into fuzz/seeds/exe
    fuzz/make_exe_seeds.py --full DIR    writes the same files at the sizes that hurt (up to 200 MB) into DIR

Each file is a well-formed executable up to the one part that is made to cost: a table far longer
than any program has, a group naming one image tens of thousands of times, a file cut short.
"""
import os
import struct
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def dib(width, height, bits):
    """An icon image in bitmap form: header, colour table, colour rows, mask rows."""
    table = (1 << bits) * 4 if bits <= 8 else 0
    colour = ((width * bits + 31) // 32) * 4 * height
    mask = ((width + 31) // 32) * 4 * height
    header = u32(40) + u32(width) + u32(2 * height) + u16(1) + u16(bits) + u32(0) + u32(colour) + bytes(16)
    palette = bytes((i * 7) & 0xFF for i in range(table))
    pixels = bytes((i * 37) & 0xFF for i in range(colour))
    return header + palette + pixels + bytes(mask)


def png(width, height, bad_last_crc):
    """An RGBA PNG of one colour; with bad_last_crc the last IDAT's CRC is wrong, so a decoder
    inflates every row before it can refuse the image."""
    def chunk(kind, data, crc=None):
        crc = zlib.crc32(kind + data) if crc is None else crc
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc & 0xFFFFFFFF)

    rows = (b"\0" + b"\x40\x80\xC0\xFF" * width) * height
    data = zlib.compress(rows, 9)
    half = len(data) // 2
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    last = chunk(b"IDAT", data[half:])
    if bad_last_crc:
        last = last[:-4] + bytes(b ^ 0xFF for b in last[-4:])
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", data[:half]) + last + chunk(b"IEND", b"")


def group(ids):
    out = u16(0) + u16(1) + u16(len(ids))
    for i in ids:
        out += bytes([32, 32, 0, 0]) + u16(1) + u16(32) + u32(0) + u16(i)
    return out


# ---- PE ----------------------------------------------------------------------------------------

SECTION_RVA = 0x1000
SECTION_OFFSET = 0x200


class Dir:
    """A resource directory: entries of (id, Dir or Data), all with numeric ids."""
    def __init__(self, entries):
        self.entries = entries


class Data:
    def __init__(self, blob):
        self.blob = blob


def resource_section(root):
    """The tree laid out directories first, then data entries, then blobs; a Dir or Data reached
    twice is laid out once, so many entries can share one."""
    dirs, datas, seen = [], [], set()
    todo = [root]
    while todo:
        node = todo.pop(0)
        if id(node) in seen:
            continue
        seen.add(id(node))
        if isinstance(node, Dir):
            dirs.append(node)
            todo.extend(child for _, child in node.entries)
        else:
            datas.append(node)
    offset, at = {}, 0
    for d in dirs:
        offset[id(d)] = at
        at += 16 + 8 * len(d.entries)
    for d in datas:
        offset[id(d)] = at
        at += 16
    blob_at = {}
    for d in datas:
        blob_at[id(d)] = at
        at = (at + len(d.blob) + 3) & ~3
    out = bytearray(at)
    for d in dirs:
        o = offset[id(d)]
        out[o + 14:o + 16] = u16(len(d.entries))
        entries = b"".join(u32(name) + u32(offset[id(child)] | (0x80000000 if isinstance(child, Dir) else 0))
                           for name, child in d.entries)
        out[o + 16:o + 16 + len(entries)] = entries
    for d in datas:
        o = offset[id(d)]
        out[o:o + 8] = u32(SECTION_RVA + blob_at[id(d)]) + u32(len(d.blob))
        out[blob_at[id(d)]:blob_at[id(d)] + len(d.blob)] = d.blob
    return bytes(out)


def pe(section, claimed_size=None):
    """MZ stub, PE32 headers and one section at file offset 0x200 holding the resources; the
    section header may claim more raw bytes than follow."""
    size = len(section) if claimed_size is None else claimed_size
    optional = bytearray(224)
    optional[0:2] = u16(0x10B)
    optional[60:64] = u32(SECTION_OFFSET)
    optional[92:96] = u32(16)
    optional[112:120] = u32(SECTION_RVA) + u32(size)
    out = b"MZ" + bytes(0x3A) + u32(0x40) + b"PE\0\0"
    out += u16(0x14C) + u16(1) + u32(0) * 3 + u16(len(optional)) + u16(0x102) + bytes(optional)
    out += b".rsrc\0\0\0" + u32(size) + u32(SECTION_RVA) + u32(size) + u32(SECTION_OFFSET) + bytes(16)
    return out + bytes(SECTION_OFFSET - len(out)) + section


def icons_and_group(icons, group_blob):
    """RT_ICON with the given (id, Dir of languages) and RT_GROUP_ICON with one group."""
    return Dir([(3, Dir(icons)), (14, Dir([(1, Dir([(0x409, Data(group_blob))]))]))])


def pe_language_directory(languages, icons):
    """Every icon's name entry leads to one language directory of `languages` entries, and the
    group names every icon: a reader that walks the language directory per group entry is
    quadratic."""
    image = Data(dib(32, 32, 4))
    shared = Dir([(0x409 + k, image) for k in range(languages)])
    return pe(resource_section(icons_and_group([(i, shared) for i in range(1, icons + 1)],
                                               group(range(1, icons + 1)))))


def pe_one_image_named(times, blob):
    """A group naming the one icon over and over."""
    return pe(resource_section(icons_and_group([(1, Dir([(0x409, Data(blob))]))], group([1] * times))))


def pe_small(blob):
    return pe_one_image_named(1, blob)


# ---- NE ----------------------------------------------------------------------------------------

NE_HEADER = 0x40
NE_SHIFT = 12  # offsets up to 256 MB, so the data can follow a long table


def ne_icon_table(table_bytes):
    """A group naming icon 1 and an RT_ICON table of about table_bytes: icon 1 first, then entries
    of other ids, 65535 to a type record, all pointing at the one image."""
    table = NE_HEADER + 0x40
    entries = max(1, (table_bytes - 16) // 12)
    types = (entries + 65534) // 65535
    table_size = 2 + 8 + 12 + types * 8 + entries * 12 + 2
    data = (table + table_size + (1 << NE_SHIFT) - 1) >> NE_SHIFT
    grp = group([1])
    image = dib(32, 32, 4)
    grp_units = 1
    img_units = (len(image) + (1 << NE_SHIFT) - 1) >> NE_SHIFT

    def name_info(units, length, ident):
        return u16(units) + u16(length) + u16(0x30) + u16(ident) + u32(0)

    head = bytearray(table)
    head[0:2] = b"MZ"
    head[0x3C:0x40] = u32(NE_HEADER)
    head[NE_HEADER:NE_HEADER + 2] = b"NE"
    head[NE_HEADER + 0x24:NE_HEADER + 0x26] = u16(table - NE_HEADER)
    # The resident-name table is where the resource table must end; a hostile table runs past it.
    head[NE_HEADER + 0x26:NE_HEADER + 0x28] = u16(table - NE_HEADER + 0x400)
    parts = [bytes(head), u16(NE_SHIFT), u16(0x800E) + u16(1) + u32(0), name_info(data, grp_units, 0x8001)]
    left, ident = entries, 0
    while left:
        n = min(left, 65535)
        parts.append(u16(0x8003) + u16(n) + u32(0))
        rows = []
        for _ in range(n):
            # Icon 1 first; the rest cycle through ids 2 to 0x7FFF, none of which the group names.
            rows.append(name_info(data + grp_units, img_units, 0x8001 if ident == 0 else 0x8000 | (2 + ident % 0x7FFE)))
            ident += 1
        parts.append(b"".join(rows))
        left -= n
    parts.append(u16(0))
    out = b"".join(parts)
    out += bytes((data << NE_SHIFT) - len(out))
    out += grp + bytes((grp_units << NE_SHIFT) - len(grp)) + image
    return out + bytes((img_units << NE_SHIFT) - len(image))


# ---- the files ---------------------------------------------------------------------------------

def files(full):
    big = dib(256, 256, 32)
    whole = pe_small(big)
    return {
        # One language directory of 65,535 entries (20,000 as a seed) behind every icon the group names.
        "pe-language-directory.exe": pe_language_directory(65535, 65535) if full else
        pe_language_directory(20000, 20000),
        # One 256 x 256 bitmap image named 50,000 times (30,000 as a seed).
        "pe-group-names-one-image.exe": pe_one_image_named(50000 if full else 30000, big),
        # One large PNG whose last IDAT CRC is wrong, named 65,535 times (60,000 as a seed).
        "pe-group-names-bad-png.exe": pe_one_image_named(65535 if full else 60000, png(1024, 1024, True)),
        # An NE icon table of 200 MB (under 1 MB as a seed) behind a group of one icon.
        "ne-icon-table.exe": ne_icon_table((200 << 20) if full else 900000),
        # Cut short: in the middle of the icon's bytes, and in the middle of the resource tree; the
        # section header claims the bytes that are gone.
        "pe-cut-in-icon.exe": whole[:len(whole) - len(big) // 2],
        "pe-cut-in-tree.exe": whole[:SECTION_OFFSET + 40],
    }


def main(argv):
    full = "--full" in argv
    rest = [a for a in argv if a != "--full"]
    out = rest[0] if rest else os.path.join(ROOT, "fuzz", "seeds", "exe")
    os.makedirs(out, exist_ok=True)
    for name, data in files(full).items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        print(f"{len(data):>10}  {os.path.join(out, name)}")


if __name__ == "__main__":
    main(sys.argv[1:])
