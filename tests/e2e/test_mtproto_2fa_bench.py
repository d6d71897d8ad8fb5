"""--mtproto-2fa-bench runs the real binary through its timed steps."""
import os
import re
import subprocess
import unittest

BIN = os.environ.get("KW_BIN", "kettlewire")


class TwoFactorBench(unittest.TestCase):
    def test_prints_its_lines_and_succeeds(self):
        run = subprocess.run([BIN, "--mtproto-2fa-bench"], capture_output=True, text=True,
                             timeout=600)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = [l for l in run.stdout.splitlines() if l.startswith("2fa bench:")]
        patterns = [
            r"2fa bench: PBKDF2-HMAC-SHA512 100000 iters\.\.\.",
            r"2fa bench: PBKDF2 100000 = \d+s",
            r"2fa bench: modexp 2048-bit exponent \(2 ops\)\.\.\.",
            r"2fa bench: modexp 2048-bit exp = \d+s / 2 ops",
            r"2fa bench: modexp 256-bit exponent \(2 ops\)\.\.\.",
            r"2fa bench: modexp 256-bit exp = \d+s / 2 ops",
            r"2fa bench: done",
        ]
        self.assertEqual(len(lines), len(patterns), run.stdout)
        for line, pattern in zip(lines, patterns):
            self.assertRegex(line, "^" + pattern + "$")
        self.assertEqual(run.stderr, "")


if __name__ == "__main__":
    unittest.main()
