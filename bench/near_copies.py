#!/usr/bin/python3
"""Removes geometric near-copies from a picture folder (for fetch_pictures.sh).

    near_copies.py PICTURES LOG [--dry-run]

Two pictures are near-copies when their sides have the same ratio within 15 % and both of these
correlate (each brought to zero mean and unit length first): their grey 32 x 32 thumbnails at
0.85 or more (the layout), and the detail of their 64 x 64 thumbnails (less a 16 x 16 blur of
it) at 0.7 or more. That is the same picture at another size, recompressed, brighter or with
more contrast, recoloured (most recolourings keep the grey picture's pattern), which the
recogniser could not tell apart. The layout alone is not enough: different sprites on one black
ground, the frames of one animation, or two skies correlate at 0.9 and more in it, but not in
their detail (under 0.6), while copies do (0.8 and more). Of each
group the largest picture is kept (then the first by path), deterministically; every picture
removed is listed in LOG with the one it copies and their correlation, and a summary by package
(the folder under PICTURES) is printed. A plain picture (its thumbnail has no contrast) is nobody's
copy. Crops are not found here (a crop's thumbnail is another picture); the benchmark's target
store refuses those itself.

Needs python3-pil and python3-numpy (bench tools only).
"""
import concurrent.futures
import math
import os
import sys
import warnings

import numpy as np
from PIL import Image

SIDE = 32
DETAIL = 64
LAYOUT_MIN = 0.85
DETAIL_MIN = 0.7
ASPECT = math.log(1.15)
Image.MAX_IMAGE_PIXELS = 1 << 28
# Pillow warns of every palette picture with a transparent colour; its grey is what is wanted.
warnings.filterwarnings("ignore", category=UserWarning, module="PIL")


def unit(a):
    v = a.reshape(-1).astype(np.float32)
    v -= v.mean()
    n = float(np.linalg.norm(v))
    # No contrast at all (under a thousandth of a grey level a pixel): nobody's copy.
    return v / n if n > 1e-3 * math.sqrt(v.size) else None


def thumbnail(path):
    try:
        with Image.open(path) as im:
            im.draft("L", (SIDE * 4, SIDE * 4))  # JPEG: decode at a fraction of the size
            size = im.size
            g = im.convert("L")
        layout = unit(np.asarray(g.resize((SIDE, SIDE), Image.BOX), dtype=np.float32))
        d = g.resize((DETAIL, DETAIL), Image.BOX)
        blur = d.resize((16, 16), Image.BOX).resize((DETAIL, DETAIL), Image.BILINEAR)
        detail = unit(np.asarray(d, dtype=np.float32) - np.asarray(blur, dtype=np.float32))
        return path, size, (None if layout is None or detail is None else (layout, detail)), None
    except (OSError, ValueError, Image.DecompressionBombError) as e:
        return path, None, None, str(e)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    dry = "--dry-run" in sys.argv
    if len(args) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    root, log = args
    files = []
    for folder, dirs, names in os.walk(root):
        dirs.sort()
        for f in sorted(names):
            if not f.startswith(".") and f.lower().endswith((".png", ".jpg", ".jpeg", ".webp")):
                files.append(os.path.join(folder, f))
    with concurrent.futures.ProcessPoolExecutor(max_workers=int(os.environ.get("CONVERT_JOBS", "4"))) as pool:
        thumbs = list(pool.map(thumbnail, files, chunksize=16))
    pictures = []
    for path, size, v, error in thumbs:
        if error:
            print("near_copies: %s: %s; left as it is" % (path, error), file=sys.stderr)
            continue
        pictures.append((path, size, v))
    # Largest first, so that a group keeps its best copy; the path settles ties.
    pictures.sort(key=lambda p: (-p[1][0] * p[1][1], p[0]))
    usable = [i for i, p in enumerate(pictures) if p[2] is not None]
    matrix = np.stack([pictures[i][2][0] for i in usable]) if usable else np.zeros((0, SIDE * SIDE), np.float32)
    detail = np.stack([pictures[i][2][1] for i in usable]) if usable else np.zeros((0, DETAIL * DETAIL), np.float32)
    aspect = np.array([math.log(pictures[i][1][0] / pictures[i][1][1]) for i in usable], dtype=np.float32)
    # Greedy in that order: a picture goes when it copies one already kept.
    kept = np.zeros(len(usable), dtype=bool)
    removed = []
    chunk = 256
    for start in range(0, len(usable), chunk):
        end = min(start + chunk, len(usable))
        block = matrix[start:end] @ matrix[:end].T
        for k in range(start, end):
            row = block[k - start, :k]
            close = np.nonzero((row >= LAYOUT_MIN) & (np.abs(aspect[:k] - aspect[k]) < ASPECT) & kept[:k])[0]
            fine = detail[close] @ detail[k] if close.size else np.zeros(0, np.float32)
            if close.size and fine.max() >= DETAIL_MIN:
                j = int(close[int(np.argmax(fine))])
                removed.append((pictures[usable[k]][0], pictures[usable[j]][0], float(row[j]), float(fine.max())))
            else:
                kept[k] = True

    def package(path):
        return os.path.relpath(path, root).split(os.sep)[0]

    by_package = {}
    for path, _, _ in pictures:
        by_package.setdefault(package(path), [0, 0])[0] += 1
    for path, *_ in removed:
        by_package[package(path)][1] += 1
    with open(log, "w") as out:
        out.write("# removed\tcopy of\tlayout correlation (32 x 32, >= %.2f)\tdetail correlation (64 x 64, >= %.2f)\n" %
                  (LAYOUT_MIN, DETAIL_MIN))
        for a, b, c, d in sorted(removed):
            out.write("%s\t%s\t%.3f\t%.3f\n" % (os.path.relpath(a, root), os.path.relpath(b, root), c, d))
    for name in sorted(by_package):
        total, gone = by_package[name]
        print("%s: %d pictures, %d near-copies removed, %d kept" % (name, total, gone, total - gone))
    print("near-copies: %d of %d pictures removed%s" % (len(removed), len(pictures), ", dry run: nothing deleted" if dry else ""))
    if not dry:
        for path, *_ in removed:
            os.remove(path)
    return 0

if __name__ == "__main__":
    sys.exit(main())
