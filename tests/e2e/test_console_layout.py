"""The full-screen console layout in a real terminal: tmux runs the layout
driver of tests/console/console_tui_native_test.cpp (a test program, not a
mode of kettlewire) and the test reads the screen back with capture-pane.
Covered: entering on the alternate screen, transcript scrolling, paging back
and forth, a window resize repainting at the new size, and the user's screen
coming back on exit."""
import os
import unittest

import kwtmux

BUILD_DIR = os.environ.get("KW_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build-test"))
DRIVER = os.path.join(BUILD_DIR, "console_console_tui_native_test")
FILTER = "--gtest_filter=ConsoleTuiDriver.DISABLED_Interactive"


@unittest.skipUnless(kwtmux.AVAILABLE, kwtmux.SKIP_REASON)
class ConsoleLayoutInTmux(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.path.exists(DRIVER), DRIVER)
        self.term = kwtmux.Terminal("layout", dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8"))
        self.term.start("echo shell-screen-before; exec %s %s --gtest_also_run_disabled_tests"
                        % (DRIVER, FILTER), keep_dead_pane=True)

    def tearDown(self):
        self.term.close()

    def wait_for(self, check, what):
        """Polls the screen until check(lines) holds."""
        return self.term.wait(lambda text: check(text.split("\n")), what).split("\n")

    def keys(self, *keys, literal=False):
        if literal:
            self.term.type(*keys)
        else:
            self.term.keys(*keys)

    def test_layout(self):
        # Entered at 100x30: status, 27 transcript rows, separator, input row.
        s = self.wait_for(lambda l: len(l) >= 30 and l[27].startswith("transcript line 40 of 40"),
                          "the layout with its transcript")
        self.assertIn("layout driver 100x30", s[0])
        self.assertEqual(s[1].rstrip(), "transcript line 14 of 40")
        self.assertEqual(s[28].rstrip(), "-" * 80)
        self.assertEqual(s[29].rstrip(), "you:")
        self.assertNotIn("shell-screen-before", "\n".join(s), "on the alternate screen")

        # Typing and Return: the transcript scrolls by one.
        self.keys("hello", literal=True)
        self.wait_for(lambda l: l[29].rstrip() == "you: hello", "the typed text")
        self.keys("Enter")
        s = self.wait_for(lambda l: l[27].rstrip() == "typed: hello", "the new line")
        self.assertEqual(s[1].rstrip(), "transcript line 15 of 40")
        self.assertEqual(s[26].rstrip(), "transcript line 40 of 40")

        # Paging back: half a screen (13), then up to the oldest line.
        self.keys("PPage")
        s = self.wait_for(lambda l: l[1].rstrip() == "transcript line 2 of 40", "one page back")
        self.assertTrue(s[28].startswith("---- older messages"))
        self.keys("PPage")
        s = self.wait_for(lambda l: l[1].rstrip() == "transcript line 1 of 40", "the oldest line")
        self.assertEqual(s[27].rstrip(), "transcript line 27 of 40")
        self.keys("NPage")
        self.wait_for(lambda l: l[1].rstrip() == "transcript line 14 of 40", "one page forward")
        self.keys("NPage")
        s = self.wait_for(lambda l: l[1].rstrip() == "transcript line 15 of 40", "back to live")
        self.assertEqual(s[27].rstrip(), "typed: hello")
        self.assertEqual(s[28].rstrip(), "-" * 80)

        # A resize repaints everything at the new size.
        self.term.resize(120, 40)
        s = self.wait_for(lambda l: len(l) >= 40 and l[37].rstrip() == "resized to 120x40",
                          "the repaint at 120x40")
        self.assertIn("layout driver 120x40", s[0])
        self.assertEqual(s[1].rstrip(), "transcript line 6 of 40")
        self.assertEqual(s[38].rstrip(), "-" * 80)
        self.assertEqual(s[39].rstrip(), "you:")

        # Leaving: the user's screen comes back with nothing of the layout.
        # Read with the pane's scrollback: when tmux (3.3) puts back a normal
        # screen saved at another size, it sometimes moves the screen's top
        # line into the scrollback, so the first line may sit just above the
        # visible screen. The alternate screen keeps no scrollback: nothing of
        # the layout can hide there.
        self.keys("q", literal=True)
        text = self.term.wait(lambda t: "driver: done" in t, "the driver's last line",
                              history=True)
        self.assertEqual(text.lstrip("\n").split("\n")[0], "shell-screen-before", text)
        self.assertNotIn("transcript line", text)
        self.assertNotIn("layout driver", text)


if __name__ == "__main__":
    unittest.main()
