#!/usr/bin/python3
"""Pictures in formats the benchmark does not read, written out as PNG (for fetch_pictures.sh).

    convert_pictures.py ROOT OUT

Looks under ROOT for DDS textures (block-compressed ones decoded with Pillow, plain RGB ones by
this script), GIF, TIFF and BMP pictures (Pillow) and SVG
drawings (rendered at their own size by rsvg-convert) and writes each as OUT/NAME.png, NAME made
of its path under ROOT. Prints one line per source format: how many files were found, converted,
too small (under 240 px a side), left out as surface maps, and failed.

- DDS: the colour channels as stored. The alpha channel of a game texture holds data (a player
  colour mask, a specular weight), not transparency, so it is dropped rather than composited.
  Textures that are maps of the surface rather than a picture of it are left out by name:
  normal, specular, ambient occlusion and mask maps (a name or folder part "norm", "normal0037",
  "nm", "spec", "ao", "mask").
- GIF (the first frame), TIFF, BMP, SVG: transparent parts become white, the paper a drawing
  would be printed on (left as they are stored, they would read as black, and a black outline
  on them would vanish).
- SVG files larger than 4096 px a side are rendered down to 4096; every rendering has 30 s. A
  file that does not decode is reported and passed over.

Needs python3-pil and python3-numpy, and librsvg2-bin for SVG (bench tools only, not in scripts/packages.txt).
"""
import concurrent.futures
import os
import re
import shutil
import struct
import subprocess
import sys

import numpy as np
from PIL import Image

MIN_SIDE = 240
MAX_SIDE = 4096
RASTER = (".dds", ".gif", ".tif", ".tiff", ".bmp")
VECTOR = (".svg", ".svgz")
# Path parts are separated by "/" or, in a name unpack_archives.py made of an archive's member, "_".
SURFACE_MAP = re.compile(r"(^|[/_])(norm|normal\d*|nm|spec|ao|mask)[._/]", re.I)

Image.MAX_IMAGE_PIXELS = MAX_SIDE * MAX_SIDE * 4


def out_name(root, path):
    rel = os.path.relpath(path, root).replace(os.sep, "_")
    return "".join(c if c.isalnum() or c in "._-" else "_" for c in rel)[-200:] + ".png"


def on_white(im):
    if im.mode in ("RGBA", "LA") or (im.mode == "P" and "transparency" in im.info):
        im = im.convert("RGBA")
        paper = Image.new("RGBA", im.size, (255, 255, 255, 255))
        paper.alpha_composite(im)
        return paper.convert("RGB")
    return im.convert("RGB") if im.mode not in ("RGB", "L") else im


def uncompressed_dds(path):
    # Pillow reads the block-compressed kinds; the plain RGB(A) kind, whose pixel format names
    # no codec but bit masks, is read here: 24 or 32 bits a pixel, one mask per channel.
    with open(path, "rb") as f:
        head = f.read(128)
        if len(head) < 128 or head[:4] != b"DDS ":
            raise ValueError("not a DDS file")
        height, width = struct.unpack("<II", head[12:20])
        (flags,) = struct.unpack("<I", head[80:84])
        bits, rmask, gmask, bmask = struct.unpack("<IIII", head[88:104])
        if not flags & 0x40 or bits not in (24, 32) or not (rmask and gmask and bmask):
            raise ValueError("a DDS pixel format neither compressed nor plain RGB")
        if min(width, height) < MIN_SIDE:
            return None
        if max(width, height) > MAX_SIDE * 4:
            raise ValueError("larger than %d px a side" % (MAX_SIDE * 4))
        step = bits // 8
        data = f.read(width * height * step)
    if len(data) < width * height * step:
        raise ValueError("cut short")
    pixels = np.frombuffer(data, dtype=np.uint8).reshape(height * width, step)
    value = np.zeros(height * width, dtype=np.uint32)
    for i in range(step):
        value |= pixels[:, i].astype(np.uint32) << (8 * i)
    channels = []
    for mask in (rmask, gmask, bmask):
        shift = (mask & -mask).bit_length() - 1
        top = mask >> shift
        channels.append(((value & mask) >> shift) * 255 // top)
    rgb = np.stack(channels, axis=1).astype(np.uint8).reshape(height, width, 3)
    return Image.fromarray(rgb, "RGB")


def convert_raster(path, dst):
    low = path.lower()
    if low.endswith(".dds") and SURFACE_MAP.search(low.replace("\\", "/")):
        return "map"
    if low.endswith(".dds"):
        with open(path, "rb") as f:
            head = f.read(128)
        if len(head) == 128 and head[84:88] == b"\0\0\0\0":
            im = uncompressed_dds(path)
            if im is None:
                return "small"
            im.save(dst, "PNG")
            return "converted"
    with Image.open(path) as im:
        if min(im.size) < MIN_SIDE:
            return "small"
        if max(im.size) > MAX_SIDE * 4:
            return "failed: larger than %d px a side" % (MAX_SIDE * 4)
        im.seek(0)
        im.load()
        if low.endswith(".dds"):
            out = im.convert("RGB")
        else:
            out = on_white(im)
        out.save(dst, "PNG")
    return "converted"


def convert_vector(path, dst, rsvg):
    # rsvg-convert gives the drawing its own size; a drawing too small for the floor is not
    # scaled up (its detail would be a blur), it is counted as too small.
    probe = subprocess.run([rsvg, "--format=png", path], capture_output=True, timeout=30)
    if probe.returncode != 0 or not probe.stdout.startswith(b"\x89PNG"):
        lines = probe.stderr.decode("utf-8", "replace").strip().splitlines()
        return "failed: " + (lines[-1][:200] if lines else "rsvg-convert exit %d" % probe.returncode)
    w, h = int.from_bytes(probe.stdout[16:20], "big"), int.from_bytes(probe.stdout[20:24], "big")
    if min(w, h) < MIN_SIDE:
        return "small"
    args = [rsvg, "--format=png", "--background-color=white", "--keep-aspect-ratio"]
    if max(w, h) > MAX_SIDE:
        args += ["--width=%d" % MAX_SIDE] if w >= h else ["--height=%d" % MAX_SIDE]
    r = subprocess.run(args + ["--output=" + dst, path], capture_output=True, timeout=30)
    if r.returncode != 0:
        return "failed: " + r.stderr.decode("utf-8", "replace").strip()[:200]
    return "converted"


def convert(job):
    root, out, path, rsvg = job
    dst = os.path.join(out, out_name(root, path))
    try:
        if path.lower().endswith(VECTOR):
            if not rsvg:
                return path, "failed: rsvg-convert is missing (librsvg2-bin)"
            verdict = convert_vector(path, dst, rsvg)
        else:
            verdict = convert_raster(path, dst)
    except Exception as e:  # whatever a decoder raises on a file it cannot read: that file only
        verdict = "failed: %s: %s" % (type(e).__name__, e)
    if verdict != "converted" and os.path.exists(dst):
        os.remove(dst)
    return path, verdict


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    root, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    rsvg = shutil.which("rsvg-convert")
    jobs = []
    for folder, _, files in os.walk(root):
        if os.path.abspath(folder).startswith(os.path.abspath(out)):
            continue
        for f in sorted(files):
            if f.lower().endswith(RASTER + VECTOR):
                jobs.append((root, out, os.path.join(folder, f), rsvg))
    counts = {}
    workers = int(os.environ.get("CONVERT_JOBS", "4"))
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, workers)) as pool:
        for path, verdict in pool.map(convert, jobs, chunksize=8):
            ext = os.path.splitext(path)[1].lower().lstrip(".")
            ext = {"svgz": "svg", "tiff": "tif"}.get(ext, ext)
            kind = verdict.split(":")[0]
            counts.setdefault(ext, {}).setdefault(kind, 0)
            counts[ext][kind] += 1
            if kind == "failed":
                print("convert_pictures: %s: %s; passed over" % (path, verdict[len("failed: "):]), file=sys.stderr)
    for ext in sorted(counts):
        c = counts[ext]
        print("%s: %d found, %d converted, %d under %d px, %d surface maps, %d failed" %
              (ext, sum(c.values()), c.get("converted", 0), c.get("small", 0), MIN_SIDE, c.get("map", 0), c.get("failed", 0)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
