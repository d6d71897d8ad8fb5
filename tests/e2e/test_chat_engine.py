"""The chat engine's offline self-test through the real binary: its checks
run (difference cursor, dedupe, overflow) and its line reports them."""
import unittest

from kwtest import KwTestCase


class ChatEngineSelfTest(KwTestCase):
    def test_the_self_test_runs_its_checks(self):
        r = self.run_kw("--chat-engine-self-test")
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.out.splitlines()[-1],
                         "chat engine self-test: ok (cursor, diff, notify dedupe + overflow)")
        self.assertEqual(r.err, "")


if __name__ == "__main__":
    unittest.main()
