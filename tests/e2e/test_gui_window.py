"""The window on a private Xvfb display: the sample screen opens and paints its
regions, takes typed text into the input row, follows a resize, keeps its
geometry file, quits on the window manager's close request and on Q, and every
window mode without a display ends with one line and status 2. Screenshots of
failed checks are kept under the build directory (test-artifacts/gui)."""
import os
import subprocess
import time
import unittest

import kwx11
from kwtest import BIN, KwTestCase

WINDOW_MODES = (["--gui-test"], ["--gui-live"], ["--gui-live-debug", "peers.txt"],
                ["--gui-chats"], ["-q", "--gui-chats-live", "-v"])


class NoDisplay(KwTestCase):
    def start_up_lines(self):
        return ("kettlewire 0.0.5 bootstrap\nplatform: Linux\n[linux:info] core initialized\n"
                "data dir: %s\n" % self.data_dir)

    def test_without_display_every_window_mode_ends_with_one_line(self):
        self.env.pop("DISPLAY", None)
        for args in WINDOW_MODES:
            r = self.run_kw(*args)
            self.assertEqual((r.rc, r.err), (2, ""), (args, r))
            self.assertEqual(r.out, self.start_up_lines() +
                             "gui window: no X display (DISPLAY is not set)\n", args)

    def test_an_unreachable_display_is_named(self):
        self.env["DISPLAY"] = "127.0.0.1:97"
        for args in WINDOW_MODES:
            r = self.run_kw(*args)
            self.assertEqual((r.rc, r.err), (2, ""), (args, r))
            self.assertEqual(r.out, self.start_up_lines() +
                             "gui window: cannot open X display \"127.0.0.1:97\"\n", args)


@unittest.skipIf(kwx11.tools_missing(), "needs Xvfb, xdotool and xwd")
class Window(KwTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.x = kwx11.Xvfb()
        cls.addClassCleanup(cls.x.stop)

    def setUp(self):
        super().setUp()
        self.proc = None
        self.out_path = os.path.join(self.tmp, "stdout.txt")

    def tearDown(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        super().tearDown()

    def start(self, *args):
        with open(self.out_path, "w") as out:
            self.proc = subprocess.Popen([BIN, *args], cwd=self.cwd, env=self.x.env(self.env),
                                         stdout=out, stderr=subprocess.STDOUT)
        try:
            window = self.x.find_window()
        except AssertionError as e:
            self.fail("%s: %r" % (e, self.output()))
        self.wait_for_output("gui window: close gadget or Q to quit.")
        return window

    def output(self):
        with open(self.out_path) as f:
            return f.read()

    def wait_for_output(self, text, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.output():
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        self.fail("%r not printed: %r" % (text, self.output()))

    def wait_exit(self, timeout=20):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.fail("the window did not close: %r" % self.output())

    def settled_shot(self, name, ready):
        """A screenshot once `ready(shot)` holds (the window paints after the
        event that asked for it), else the last one is kept and the test fails."""
        deadline = time.monotonic() + 10
        while True:
            shot = self.x.shot()
            if ready(shot):
                return shot
            if time.monotonic() > deadline:
                path = shot.save(self.id().split(".")[-1] + "-" + name)
                self.fail("%s: the screen never showed it (screenshot %s)" % (name, path))
            time.sleep(0.1)

    def test_the_sample_screen_paints_takes_text_resizes_and_closes(self):
        window = self.start("--gui-test")
        self.assertIn("gui window: open 820x560, font ", self.output())
        # 820 x 560 at the screen's corner: the sidebar with the first chat's
        # avatar colour on the surface, the message pane with an outgoing
        # bubble, the input row at the bottom of the pane, the status bar.
        sidebar = (0, 0, 290, 540)
        pane = (300, 60, 520, 440)
        input_row = (300, 512, 440, 24)
        status = (0, 544, 700, 16)
        shot = self.settled_shot("painted", lambda s: s.has(kwx11.AVATAR[0], *sidebar))
        for colour, region, what in ((kwx11.SURFACE, sidebar, "sidebar surface"),
                                     (kwx11.PANE, pane, "message pane"),
                                     (kwx11.ACCENT, pane, "outgoing bubble"),
                                     (kwx11.SURFACE, input_row, "input row"),
                                     (kwx11.SURFACE, status, "status bar")):
            if not shot.has(colour, *region, step=2):
                self.fail("%s missing (screenshot %s)" % (what, shot.save("sample-" + what)))
        self.assertFalse(shot.has(kwx11.PANE, 830, 100, 100, 100), "nothing right of the window")
        before = shot.bright(*input_row)

        # Typing into the input row: the placeholder's muted text gives way
        # to text in the text pen.
        self.x.xdotool("mousemove", "--window", str(window), "400", "524", "click", "1")
        self.x.xdotool("type", "--window", str(window), "--delay", "5", "MMMMMMMM WWWWWWWW")
        self.settled_shot("typed", lambda s: s.bright(*input_row) > before + 40)

        # A resize: the status bar moves to the new bottom.
        self.x.xdotool("windowsize", str(window), "500", "400")
        self.settled_shot("resized", lambda s: s.has(kwx11.SURFACE, 0, 392, 200, 6) and
                          not s.has(kwx11.SURFACE, 0, 420, 200, 100))

        # The window manager's close request ends the program normally, and
        # the geometry file keeps the size.
        self.x.close_window(window)
        self.assertEqual(self.wait_exit(), 0, self.output())
        with open(self.path("data", "telegram-gui-win.txt")) as f:
            self.assertEqual(f.read(), "500 400 0 0\n")

    def test_the_geometry_file_decides_size_and_place(self):
        os.makedirs(self.path("data"))
        self.write("data/telegram-gui-win.txt", "700 150 5 5\n")
        self.start("--gui-test")
        self.assertIn("gui window: open 820x560, ", self.output())
        self.x.xdotool("key", "--window", str(self.x.find_window()), "q")
        self.assertEqual(self.wait_exit(), 0, self.output())

        self.write("data/telegram-gui-win.txt", "640 480 10 20 own\n")
        window = self.start("--gui-test")
        out = self.output()
        self.assertIn("gui window: open 640x480, ", out)
        self.assertIn("gui window: own screen not available here - using default\n", out)
        geometry = self.x.xdotool("getwindowgeometry", str(window)).stdout
        self.assertIn("Position: 10,20", geometry)
        self.x.xdotool("key", "--window", str(window), "Escape")
        self.assertEqual(self.wait_exit(), 0, self.output())
        with open(self.path("data", "telegram-gui-win.txt")) as f:
            self.assertEqual(f.read(), "640 480 10 20 own\n")


if __name__ == "__main__":
    unittest.main()
