"""The screen: screenshot, save_screen, pixel (the live screen), Image (a saved screenshot),
drawn."""

import os
import subprocess

from desktop_input import x
from desktop_person import WORK
from desktop_waiting import LIMIT, pump, wait_until
from desktop_windows import _x

SHOTS = os.path.join(os.environ.get("CT_BINARY_DIR", WORK), "screenshots")


def screenshot(name, crop=None, after=()):
    """Saves the whole screen (or the crop (x, y, width, height) of it) as
    screenshots/<name>.png in the build folder, once the windows `after` have drawn; name may hold
    a subfolder."""
    path = os.path.join(SHOTS, name + ".png")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    drawn(*after)
    pump(0.3)
    args = ["import", "-window", "root"]
    if crop is not None:
        args += ["-crop", "{2}x{3}+{0}+{1}".format(*crop), "+repage"]
    x(*args, path)
    return path


def save_screen(path):
    """Writes the whole screen as an 8-bit RGB PNG file, through the X server alone."""
    import struct
    import zlib

    from Xlib import X

    root = _x().screen().root
    g = root.get_geometry()
    data = root.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF).data
    rows = bytearray()
    for y in range(g.height):
        line = data[y * g.width * 4:(y + 1) * g.width * 4]  # 32 bits a pixel, least byte first
        rgb = bytearray(g.width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
        rows += b"\0" + rgb

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", g.width, g.height,
                                                                        8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))


def pixel(at_x, at_y):
    """The colour (r, g, b) the screen shows at a point now."""
    from Xlib import X

    image = _x().screen().root.get_image(at_x, at_y, 1, 1, X.ZPixmap, 0xFFFFFFFF)
    b, g, r = image.data[0], image.data[1], image.data[2]  # 32 bits a pixel, least byte first
    return r, g, b


class Image:
    """An RGB screenshot read through ImageMagick."""

    def __init__(self, path):
        size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True,
                              text=True, check=True).stdout.split()
        self.width, self.height = int(size[0]), int(size[1])
        self.data = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                                   check=True).stdout

    def pixel(self, at_x, at_y):
        i = (at_y * self.width + at_x) * 3
        return tuple(self.data[i:i + 3])

    def pixels(self, rect, inset=0):
        """Every pixel inside a rectangle {x, y, width, height}, less an inset on each side."""
        x0, y0 = int(rect["x"]) + inset, int(rect["y"]) + inset
        x1, y1 = int(rect["x"] + rect["width"]) - inset, int(rect["y"] + rect["height"]) - inset
        for y in range(max(y0, 0), min(y1, self.height)):
            row = y * self.width * 3
            for at_x in range(max(x0, 0), min(x1, self.width)):
                i = row + at_x * 3
                yield tuple(self.data[i:i + 3])


def drawn(*wids, timeout=LIMIT):
    """Waits until each window shows more than a plain background (its page has drawn) and
    holds still (two looks in a row see the same picture)."""
    def look(wid):
        shot = subprocess.run(["import", "-window", str(wid), "png:-"], capture_output=True)
        if shot.returncode != 0:
            return None
        out = subprocess.run(["convert", "png:-", "-format", "%[fx:standard_deviation] %#",
                              "info:"], input=shot.stdout, capture_output=True, text=False)
        if out.returncode != 0:
            return None
        spread, signature = out.stdout.decode().split()
        return signature if float(spread) > 0.05 else None

    for wid in wids:
        seen = [None]

        def still():
            now, before = look(wid), seen[0]
            seen[0] = now
            return now is not None and now == before
        wait_until(still, timeout, what=f"window {wid} drawn")
