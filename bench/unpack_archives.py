#!/usr/bin/env python3
"""Pictures that packages keep inside archives, written out as plain files (for fetch_pictures.sh).

    unpack_archives.py ROOT OUT

Looks under ROOT for zip archives (.zip, .pk3: game data) and Qt resource bundles (.rcc) and
writes every picture member to OUT (PNG, JPEG and WebP, and the formats convert_pictures.py
turns into PNG: DDS, GIF, TIFF, BMP, SVG), named after the archive and the member. Members
are read one at a time with a size limit, so a damaged or hostile archive costs at most that much
memory; one that does not parse is reported and passed over.
"""
import os
import struct
import sys
import zipfile
import zlib

PICTURE_EXT = (".png", ".jpg", ".jpeg", ".webp", ".dds", ".gif", ".tif", ".tiff", ".bmp", ".svg", ".svgz")
MAX_MEMBER = 64 << 20


def safe_name(archive, member):
    base = os.path.basename(archive) + "__" + member.replace("/", "_").replace("\\", "_")
    return "".join(c if c.isalnum() or c in "._-" else "_" for c in base)[-200:]


def from_zip(path, out):
    n = 0
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            if info.is_dir() or not info.filename.lower().endswith(PICTURE_EXT) or info.file_size > MAX_MEMBER:
                continue
            with z.open(info) as src, open(os.path.join(out, safe_name(path, info.filename)), "wb") as dst:
                dst.write(src.read(MAX_MEMBER + 1)[:MAX_MEMBER])
            n += 1
    return n


def from_rcc(path, out):
    # Qt's resource format: a header, a tree of 14-byte (version 1) or 22-byte entries, names as
    # UTF-16, and data blocks with a 32-bit size; flag 1 marks a zlib block (qCompress: a 32-bit
    # length, then the stream), flag 2 a directory, flag 4 zstd (not read here).
    data = open(path, "rb").read()
    if data[:4] != b"qres" or len(data) < 20:
        raise ValueError("not a Qt resource bundle")
    version, tree, payload, names = struct.unpack(">IIII", data[4:20])
    entry = 14 if version == 1 else 22
    if not all(0 < x <= len(data) for x in (tree, payload, names)):
        raise ValueError("offsets outside the file")

    def name_at(offset):
        at = names + offset
        (length,) = struct.unpack(">H", data[at:at + 2])
        return data[at + 6:at + 6 + 2 * length].decode("utf-16-be", "replace")

    n = 0
    pending, seen = [(0, "")], set()
    while pending:
        index, prefix = pending.pop()
        if index in seen or len(seen) > 1_000_000:
            continue
        seen.add(index)
        at = tree + index * entry
        if at + 14 > len(data):
            raise ValueError("tree entry outside the file")
        name_offset, flags = struct.unpack(">IH", data[at:at + 6])
        name = name_at(name_offset) if index else ""
        if flags & 2:
            count, first = struct.unpack(">II", data[at + 6:at + 14])
            for child in range(first, first + min(count, 100_000)):
                pending.append((child, prefix + name + "/"))
            continue
        if not name.lower().endswith(PICTURE_EXT) or flags & 4:
            continue
        (offset,) = struct.unpack(">I", data[at + 10:at + 14])
        block = payload + offset
        (size,) = struct.unpack(">I", data[block:block + 4])
        if size > MAX_MEMBER:
            continue
        body = data[block + 4:block + 4 + size]
        if flags & 1:
            body = zlib.decompressobj().decompress(body[4:], MAX_MEMBER)
        with open(os.path.join(out, safe_name(path, prefix + name)), "wb") as dst:
            dst.write(body)
        n += 1
    return n


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    root, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    total = 0
    for folder, _, files in os.walk(root):
        for f in files:
            path = os.path.join(folder, f)
            low = f.lower()
            try:
                if low.endswith((".zip", ".pk3")):
                    total += from_zip(path, out)
                elif low.endswith(".rcc"):
                    total += from_rcc(path, out)
            except (OSError, ValueError, zipfile.BadZipFile, zlib.error, struct.error) as e:
                print(f"unpack_archives: {path}: {e}; passed over", file=sys.stderr)
    print(total)
    return 0


if __name__ == "__main__":
    sys.exit(main())
