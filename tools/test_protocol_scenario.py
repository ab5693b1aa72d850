#!/usr/bin/env python3
"""The test server's own reading of what the agent sends in the main job: a delta file applied to the
version the server holds (its records, and the refusals that keep a wrong delta from being taken as
the file), and the share-info documents folded into the server's picture of the shares."""

import os
import struct
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from protocol_scenario import apply_delta, apply_share_info  # noqa: E402


def record(kind, payload):
    return bytes([kind]) + struct.pack(">H", len(payload)) + payload


def delta(new, pieces, end_crc=None):
    out = record(0, bytes([1, 2]))
    for piece in pieces:
        out += record(1, struct.pack(">QI", *piece)) if isinstance(piece, tuple) else record(2, piece)
    if end_crc is not False:
        out += record(3, struct.pack(">I", zlib.crc32(new) if end_crc is None else end_crc))
    return out


class Delta(unittest.TestCase):
    old = bytes(range(256)) * 40

    def test_copies_and_literals_rebuild_the_new_version(self):
        new = self.old[:2048] + b"changed!" + self.old[4096:]
        self.assertEqual(apply_delta(self.old, delta(new, [(0, 2048), b"changed!", (4096, len(self.old) - 4096)])),
                         new)

    def test_a_wrong_delta_is_refused(self):
        new = self.old[:100]
        for name, bad in (("wrong CRC", delta(new, [(0, 100)], end_crc=1)),
                          ("no end record", delta(new, [(0, 100)], end_crc=False)),
                          ("copy beyond the old version", delta(new, [(len(self.old) - 50, 100)]))):
            with self.subTest(name):
                with self.assertRaises(ValueError):
                    apply_delta(self.old, bad)


class ShareReports(unittest.TestCase):
    def test_complete_then_change_documents(self):
        model = {}
        apply_share_info(model, '<desktop operation="init" sequence="0"><share name="Docs" path="C:\\Users\\a\\Docs" '
                                'type="folder" offline="0"><entry name="Docs" date="5" type="folder">'
                                '<entry name="a.txt" date="7" size="10"></entry>'
                                '<entry name="sub" date="6" type="folder"><entry name="b&amp;c.bin" date="8" size="20">'
                                '</entry></entry></entry></share></desktop>')
        share = model["C:\\Users\\a\\Docs"]
        self.assertEqual(share["files"], {"a.txt": (10, 7), "sub\\b&c.bin": (20, 8)})
        self.assertEqual(share["folders"], {"sub"})
        apply_share_info(model, '<desktop operation="update" sequence="1"><share name="Docs" path="C:\\Users\\a\\Docs" '
                                'type="folder" offline="0" op="update"><entry name="Docs" date="5" type="folder">'
                                '<entry name="sub" date="6" op="delete" type="folder"></entry>'
                                '<entry name="a.txt" newname="z.txt" date="9" op="update" size="11"></entry>'
                                '</entry></share></desktop>')
        self.assertEqual(share["files"], {"z.txt": (11, 9)})
        self.assertEqual(share["folders"], set())


if __name__ == "__main__":
    unittest.main()
