"""--mtproto-2fa-bench runs the real binary through its timed steps."""
import unittest

from kwtest import KwTestCase


class TwoFactorBench(KwTestCase):
    def test_prints_its_lines_and_succeeds(self):
        run = self.run_kw("--mtproto-2fa-bench", timeout=600)
        self.assertEqual(run.rc, 0, run)
        lines = [l for l in run.out.splitlines() if l.startswith("2fa bench:")]
        patterns = [
            r"2fa bench: PBKDF2-HMAC-SHA512 100000 iters\.\.\.",
            r"2fa bench: PBKDF2 100000 = \d+s",
            r"2fa bench: modexp 2048-bit exponent \(2 ops\)\.\.\.",
            r"2fa bench: modexp 2048-bit exp = \d+s / 2 ops",
            r"2fa bench: modexp 256-bit exponent \(2 ops\)\.\.\.",
            r"2fa bench: modexp 256-bit exp = \d+s / 2 ops",
            r"2fa bench: done",
        ]
        self.assertEqual(len(lines), len(patterns), run.out)
        for line, pattern in zip(lines, patterns):
            self.assertRegex(line, "^" + pattern + "$")
        self.assertEqual(run.err, "")


if __name__ == "__main__":
    unittest.main()
