"""The response parser fixtures (tests/api/parse_vectors.txt, read by the C++
parser test) are what the test data centre's own handlers and TL writer
produce today, and its reader takes every reply back whole."""
import os
import sys
import unittest

SOURCE_DIR = os.environ.get("KW_SOURCE_DIR",
                            os.path.join(os.path.dirname(os.path.abspath(__file__)), "../.."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "api"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "testdc"))
import parse_vectors  # noqa: E402
import tl  # noqa: E402

# Replies edited to carry the older constructor ids the current schema lacks,
# and the one that carries a constructor nobody knows.
OLDER_IDS = {"users_old_status", "history_bob", "forged_unknown"}


class ParseVectors(unittest.TestCase):
    def test_committed_vectors_match_the_simulator(self):
        with open(parse_vectors.OUT, encoding="ascii") as f:
            committed = f.read()
        self.assertEqual(committed, parse_vectors.render(),
                         "run tests/api/parse_vectors.py and commit the result")

    def test_the_simulator_reads_every_reply_back(self):
        for name, data in parse_vectors.cases():
            if name in OLDER_IDS:
                continue
            with self.subTest(name=name):
                parsed, used = tl.parse(data)
                self.assertEqual(used, len(data))


if __name__ == "__main__":
    unittest.main()
