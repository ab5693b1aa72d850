#!/usr/bin/env python3
"""Tests of the trial run's own machinery (tools/run_sync.py) that need no agent: the service log read
across the agent's rotations of it."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_sync import FollowedLog  # noqa: E402


class FollowedLogTest(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.temp.name, "TarvoService.log")

    def tearDown(self):
        self.temp.cleanup()

    def write(self, text, path=None):
        with open(path or self.path, "ab") as log:
            log.write(text.encode("utf-8"))

    def rotate(self):
        """As the agent rotates: each backup one level down, the log to ".backup"."""
        for n in range(8, 1, -1):
            older = self.path + ".backup" + ("" if n == 2 else str(n - 1))
            if os.path.exists(older):
                os.replace(older, self.path + ".backup" + str(n))
        os.replace(self.path, self.path + ".backup")

    def test_the_first_read_begins_with_the_backups_oldest_first(self):
        for text in ("first\n", "second\n", "third\n"):
            self.write(text)
            self.rotate()
        self.write("now\n")
        self.assertEqual(FollowedLog(self.path).read(), "first\nsecond\nthird\nnow\n")

    def test_the_text_only_grows_across_rotations_and_takes_whole_lines(self):
        log = FollowedLog(self.path)
        self.assertEqual(log.read(), "", "no log yet")
        self.write("one request\nhalf a li")
        self.assertEqual(log.read(), "one request\n")
        self.write("ne \u00e9\r\n")
        since = len(log.read())
        # The rest of the rotated file is read from its backup, then the new file.
        self.write("two request\n")
        self.rotate()
        self.write("three request\n")
        self.assertEqual(log.read(), "one request\nhalf a line \u00e9\ntwo request\nthree request\n")
        self.assertEqual(log.read()[since:], "two request\nthree request\n")
        # Two rotations between reads: the file read last is found two levels down.
        self.write("four request\n")
        self.rotate()
        self.write("five request\n")
        self.rotate()
        self.write("six request\n")
        self.assertEqual(log.read().count(" request\n"), 6)
        # A log made afresh under the same name (shorter than what was read of it) is read from its start.
        with open(self.path, "wb") as fresh:
            fresh.write(b"seven\n")
        self.assertTrue(log.read().endswith("six request\nseven\n"))


if __name__ == "__main__":
    unittest.main()
