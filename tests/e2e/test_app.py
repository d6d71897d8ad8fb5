"""The command line, start-up lines and exit statuses, through the real binary."""
import ctypes
import os
import socket
import sys
import unittest

from kwtest import BIN, SOURCE_DIR, KwTestCase

GOLDEN = os.path.join(SOURCE_DIR, "tests/e2e/golden/usage.txt")


class StartUp(KwTestCase):
    def test_program_name_alone_prints_the_start_up_lines(self):
        r = self.run_kw()
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.out, "kettlewire 0.0.5 bootstrap\nplatform: Linux\n"
                                "[linux:info] core initialized\ndata dir: %s\n" % self.data_dir)
        self.assertEqual(r.err, "")
        self.assertTrue(os.path.isdir(self.data_dir), "the data directory is created on first use")

    def test_quiet_hides_the_info_line(self):
        r = self.run_kw("-v", "-q")
        self.assertEqual(r.rc, 0, r)
        self.assertNotIn("core initialized", r.out)
        self.assertIn("platform: Linux\n", r.out)

    def test_help_prints_the_whole_usage_text(self):
        with open(GOLDEN) as f:
            golden = f.read().replace("@PROGRAM@", BIN)
        for args in (["--help"], ["-h"], ["--net-test", "x", "y", "-h"]):
            r = self.run_kw(*args)
            self.assertEqual(r.rc, 0, r)
            self.assertEqual(r.out, golden)
            self.assertEqual(r.err, "")

    def test_command_line_errors_give_the_usage_on_stderr(self):
        for args in (["-vx"], ["--net-test", "127.0.0.1"], ["--bogus"], ["--gui-live", "a", "b"]):
            r = self.run_kw(*args)
            self.assertEqual(r.rc, 1, (args, r))
            self.assertEqual(r.out, "", args)
            self.assertTrue(r.err.startswith("Usage: %s [options]\n\nOptions:\n" % BIN), args)

    def test_connect_timeout_values(self):
        for value, ok in (("3600", True), ("0", True), ("007", True), ("3601", False),
                          ("", False), ("+5", False), ("-5", False), ("0x10", False),
                          ("10s", False), ("4294967296", False), ("99999999999999999999", False)):
            r = self.run_kw("--connect-timeout", value)
            if ok:
                self.assertEqual(r.rc, 0, (value, r))
                self.assertEqual(r.err, "")
            else:
                self.assertEqual(r.rc, 2, (value, r))
                self.assertEqual(r.err, "connect timeout: invalid value\n", value)
                self.assertEqual(r.out, "", value)

    def test_console_appearance_values(self):
        for option, bad, line in (("--ui-color", "purple", "ui-color: use on, off or auto\n"),
                                  ("--ui-theme", "neon", "ui-theme: use dark or plain\n"),
                                  ("--ui-tui", "maybe", "ui-tui: use on or off\n"),
                                  ("--ui-charset", "ebcdic", "ui-charset: use latin1 or utf8\n")):
            r = self.run_kw(option, bad)
            self.assertEqual((r.rc, r.err, r.out), (2, line, ""), option)
        for charset in ("utf8",):  # Latin-1 output is not text for this runner
            r = self.run_kw("--ui-color", "off", "--ui-charset", charset, "--console-ui-test")
            self.assertEqual(r.rc, 0, r)
            self.assertIn("display layer: latin1-transcode, charset: %s\n" % charset, r.out)


class ModeOrder(KwTestCase):
    """One mode runs: the first given in the dispatch order, except that a
    successful --net-test lets the next given mode run too. The window modes
    serve as the later mode here; without a display they end with one line
    and status 2 before any network work."""

    def setUp(self):
        super().setUp()
        self.env.pop("DISPLAY", None)

    def start_up_lines(self):
        return ("kettlewire 0.0.5 bootstrap\nplatform: Linux\n[linux:info] core initialized\n"
                "data dir: %s\n" % self.data_dir)

    def test_a_mode_earlier_in_the_order_runs_instead(self):
        r = self.run_kw("--gui-live", "--platform-rng-test")
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.out, self.start_up_lines() + "secure rng: available\n")
        self.assertEqual(r.err, "")

    def test_after_a_successful_net_test_the_next_mode_is_reached(self):
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(4)
            port = str(listener.getsockname()[1])
            r = self.run_kw("--gui-live", "--net-test", "127.0.0.1", port)
        self.assertEqual(r.rc, 2, r)
        self.assertEqual(r.out, self.start_up_lines() + "net test: 127.0.0.1:%s ok\n" % port +
                         "gui window: no X display (DISPLAY is not set)\n")
        self.assertEqual(r.err, "")

    def test_usage_errors_still_come_first(self):
        r = self.run_kw("--gui-live", "--net-test", "127.0.0.1")
        self.assertEqual(r.rc, 1, r)
        self.assertEqual(r.out, "")
        self.assertNotIn("gui window", r.err)


class DesktopStart(KwTestCase):
    def exec_without_arguments(self):
        """Starts the binary with an empty argument vector, as a desktop launcher
        does (the kernel hands the program one empty name)."""
        libc = ctypes.CDLL(None, use_errno=True)
        argv = (ctypes.c_char_p * 1)(None)
        env = [("%s=%s" % kv).encode() for kv in self.env.items()]
        envp = (ctypes.c_char_p * (len(env) + 1))(*env, None)
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(r)
            os.dup2(w, 1)
            os.dup2(w, 2)
            os.chdir(self.cwd)
            libc.execve(BIN.encode(), argv, envp)
            os._exit(127)
        os.close(w)
        out = b""
        while True:
            chunk = os.read(r, 4096)
            if not chunk:
                break
            out += chunk
        os.close(r)
        _, status = os.waitpid(pid, 0)
        return os.waitstatus_to_exitcode(status), out

    def test_desktop_start_is_silent_and_adopts_the_peer_cache(self):
        os.makedirs(self.data_dir)
        with open(os.path.join(self.data_dir, "telegram-peers.txt"), "w") as f:
            f.write("peers")
        self.env.pop("DISPLAY", None)
        rc, out = self.exec_without_arguments()
        self.assertEqual(out, b"", "both output streams go to the null device")
        self.assertEqual(rc, 2, "no display: the window cannot open")
        moved = os.path.join(self.data_dir, "data", "telegram-peers.txt")
        with open(moved) as f:
            self.assertEqual(f.read(), "peers")
        self.assertFalse(os.path.exists(os.path.join(self.data_dir, "telegram-peers.txt")))
        self.assertEqual(os.listdir(self.cwd), [], "nothing lands in the launcher's directory")


if __name__ == "__main__":
    unittest.main()
