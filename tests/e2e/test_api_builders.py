"""The request builders' expected bytes (tests/api/builders_vectors.txt, which
the C++ builder test compares against byte for byte) are what the test data
centre's own TL writer serializes from its layer-214 schema today, and its
reader takes every one of them back whole."""
import os
import sys
import unittest

SOURCE_DIR = os.environ.get("KW_SOURCE_DIR",
                            os.path.join(os.path.dirname(os.path.abspath(__file__)), "../.."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "api"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "testdc"))
import builders_vectors  # noqa: E402
import tl  # noqa: E402


class BuilderVectors(unittest.TestCase):
    def test_committed_vectors_match_the_simulator(self):
        with open(builders_vectors.OUT, encoding="ascii") as f:
            committed = f.read()
        self.assertEqual(committed, builders_vectors.render(),
                         "run tests/api/builders_vectors.py and commit the result")

    def test_the_simulator_reads_every_request_back(self):
        for builder, args, obj in builders_vectors.cases():
            with self.subTest(builder=builder, args=[builders_vectors.token(a) for a in args]):
                data = tl.serialize(obj)
                parsed, used = tl.parse(data)
                self.assertEqual(parsed["_"], obj["_"])
                self.assertEqual(used, len(data))

    def test_every_constructor_is_the_layer_214_one(self):
        schema = tl.schema()
        for builder, _args, obj in builders_vectors.cases():
            with self.subTest(builder=builder):
                data = tl.serialize(obj)
                cid = int.from_bytes(data[:4], "little")
                current = schema.functions[obj["_"]]
                self.assertEqual(cid, current.id)
                self.assertIsNone(current.max_layer, "a legacy form was picked")


if __name__ == "__main__":
    unittest.main()
