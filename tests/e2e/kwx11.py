"""Helpers for the window tests: a private Xvfb display, the window's id by its
title, input through xdotool, the window manager's close request (a
WM_DELETE_WINDOW client message sent through libX11 with ctypes), and
screenshots read from xwd's format so that regions can be checked for the
colours they hold (never pixel by pixel: fonts differ between systems)."""
import ctypes
import os
import shutil
import struct
import subprocess
import time

BUILD_DIR = os.environ.get("KW_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build-test"))
ARTIFACTS = os.path.join(BUILD_DIR, "test-artifacts", "gui")
TITLE = "Kettlewire - GUI"

# The window's palette (pens 0 to 9) and avatar colours.
PANE = (0x12, 0x14, 0x1a)
SURFACE = (0x20, 0x24, 0x2e)
TEXT = (0xe6, 0xea, 0xf0)
ACCENT = (0x2a, 0x6e, 0xb4)
SELECTED = (0x1a, 0x2c, 0x44)
BADGE = (0x18, 0x5f, 0xa5)
AVATAR = [(0x2f, 0x8f, 0x74), (0xc0, 0x5a, 0x3c), (0x6a, 0x5f, 0xc8),
          (0xbf, 0x52, 0x7e), (0xb0, 0x7a, 0x1f), (0x2c, 0x7c, 0xb8)]


def tools_missing():
    return [t for t in ("Xvfb", "xdotool", "xwd") if shutil.which(t) is None]


class Xvfb:
    """A display of its own, on a number no other display uses (well above
    the usual ones, so that other programs' displays are never met); ready once
    Xvfb writes its number (-displayfd)."""

    def __init__(self, width=1024, height=768):
        n = 100 + os.getpid() % 800
        while os.path.exists("/tmp/.X%d-lock" % n) or os.path.exists("/tmp/.X11-unix/X%d" % n):
            n += 1
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", ":%d" % n, "-displayfd", str(w), "-screen", "0",
             "%dx%dx24" % (width, height), "-nolisten", "tcp", "-noreset"], pass_fds=(w,),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def env(self, base):
        env = dict(base)
        env["DISPLAY"] = self.display
        return env

    def xdotool(self, *args, timeout=20):
        return subprocess.run(["xdotool", *args], env=self.env(os.environ), capture_output=True,
                              text=True, timeout=timeout)

    def find_window(self, timeout=20):
        """The id of the window titled TITLE, waiting for it to be shown."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            r = self.xdotool("search", "--name", "^%s$" % TITLE)
            ids = r.stdout.split()
            if ids:
                return int(ids[0])
            time.sleep(0.1)
        raise AssertionError("no window titled %r appeared" % TITLE)

    def close_window(self, window):
        """What a window manager sends when its close button is pressed."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        dpy = x11.XOpenDisplay(self.display.encode())
        if not dpy:
            raise RuntimeError("cannot open %s" % self.display)

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                        ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                        ("pad", ctypes.c_long * 12)]

        ev = ClientMessage()
        ev.type = 33  # ClientMessage
        ev.send_event = 1
        ev.display = dpy
        ev.window = window
        ev.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        ev.format = 32
        ev.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(ev))
        x11.XFlush(dpy)
        x11.XCloseDisplay(dpy)

    def shot(self):
        """The whole screen as a Shot."""
        r = subprocess.run(["xwd", "-root", "-silent", "-display", self.display],
                           capture_output=True, timeout=30)
        if r.returncode != 0:
            raise RuntimeError("xwd failed: %r" % r.stderr)
        return Shot(r.stdout)


class Shot:
    """A screenshot in xwd's format (TrueColor, 24 or 32 bits a pixel)."""

    def __init__(self, data):
        self.data = data
        fields = struct.unpack(">25I", data[:100])
        header_size, _, _, _, self.width, self.height = fields[:6]
        byte_order, bits_per_pixel, self.stride = fields[7], fields[11], fields[12]
        self.masks = fields[13 + 1:13 + 4]
        ncolors = fields[19]
        self.offset = header_size + ncolors * 12
        self.bpp = bits_per_pixel // 8
        self.little = byte_order == 0

    def pixel(self, x, y):
        at = self.offset + y * self.stride + x * self.bpp
        raw = self.data[at:at + self.bpp]
        value = int.from_bytes(raw, "little" if self.little else "big")
        out = []
        for mask in self.masks:
            shift = (mask & -mask).bit_length() - 1
            out.append((value & mask) >> shift)
        return tuple(out)

    def colours(self, x, y, w, h, step=1):
        """Counts of the colours in a region (clipped to the screen)."""
        counts = {}
        for yy in range(max(0, y), min(self.height, y + h), step):
            for xx in range(max(0, x), min(self.width, x + w), step):
                p = self.pixel(xx, yy)
                counts[p] = counts.get(p, 0) + 1
        return counts

    def has(self, colour, x, y, w, h, step=1):
        return colour in self.colours(x, y, w, h, step)

    def bright(self, x, y, w, h, level=200):
        """Pixels in the region whose every channel is at least `level`
        (text drawn in the text pen, anti-aliased edges left out)."""
        return sum(n for c, n in self.colours(x, y, w, h).items() if min(c) >= level)

    def save(self, name):
        """Keeps the screenshot as a test artifact (PNG when ImageMagick is
        there, else the xwd file) and returns its path."""
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, name + ".xwd")
        with open(path, "wb") as f:
            f.write(self.data)
        if shutil.which("convert"):
            png = path[:-4] + ".png"
            if subprocess.run(["convert", "xwd:" + path, png], capture_output=True).returncode == 0:
                os.remove(path)
                return png
        return path
