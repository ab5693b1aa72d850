#!/usr/bin/env python3
"""The test server's own reading of what the agent sends in the main job: a delta file applied to the
version the server holds (its records, and the refusals that keep a wrong delta from being taken as
the file), the share-info documents folded into the server's picture of the shares, and a backup step
that takes as long as its files keep arriving and fails once nothing moves, and a pause that lets a
measurement begin on a settled agent."""

import hashlib
import json
import os
import struct
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import protocol_scenario  # noqa: E402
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


class BackupPace(unittest.TestCase):
    """A backup step of three files with a stall limit of 10 s, on a clock the test moves."""

    def setUp(self):
        self.now = 1000.0
        self.clock = protocol_scenario.time.monotonic
        protocol_scenario.time.monotonic = lambda: self.now
        self.folder = tempfile.TemporaryDirectory()
        self.files = {"f%d.txt" % n: b"x" * (100 * (n + 1)) for n in range(3)}
        os.makedirs(os.path.join(self.folder.name, "Docs"))
        for name, data in self.files.items():
            with open(os.path.join(self.folder.name, "Docs", name), "wb") as out:
                out.write(data)
        path = os.path.join(self.folder.name, "scenario.json")
        with open(path, "w") as out:
            json.dump({"steps": [{"do": "backup", "timeout": 10}]}, out)
        self.scenario = protocol_scenario.Scenario(path, {"C": self.folder.name})
        self.events = []
        self.scenario.emit = lambda **values: self.events.append(values)
        self.scenario.share = {"path": "C:\\Docs", "files": {name: (len(data), 0) for name, data in self.files.items()},
                               "folders": set()}
        self.session = self.Session()
        self.scenario.logged_in(self.session)

    def tearDown(self):
        protocol_scenario.time.monotonic = self.clock
        self.folder.cleanup()

    class Session:
        def send_packet(self, kind, message_id, payload):
            pass

    def push(self, name, transfer):
        data = self.files[name]
        md5 = hashlib.md5(data).hexdigest()
        payload = protocol_scenario.parameter_list({"filename": "C:\\Docs\\" + name, "size": len(data), "md5": md5})
        self.scenario.on_packet({"type": protocol_scenario.CL_FILE_PUSH, "id": transfer, "session": self.session,
                                 "transfer": transfer, "size": 60, "remaining": len(data), "payload": payload})
        self.scenario.on_packet({"type": protocol_scenario.CL_POST_FILE_CHUNK, "id": transfer, "session": self.session,
                                 "transfer": transfer, "size": len(data), "data": data})
        self.scenario.on_packet({"type": protocol_scenario.CL_POST_FILE_CHUNK_END, "id": transfer,
                                 "session": self.session, "size": 40, "payload": protocol_scenario.parameter_list(
                                     {"fileid": transfer, "md5": md5})})

    def wait(self, seconds):
        for _ in range(int(seconds)):
            self.now += 1
            self.scenario.tick()

    def of_kind(self, kind):
        return [event for event in self.events if event.get("event") == kind]

    def test_a_step_outlasts_its_limit_while_files_arrive_and_reports_the_time_left(self):
        self.wait(8)
        self.push("f0.txt", 1)
        self.wait(8)
        self.push("f1.txt", 2)
        self.wait(8)  # 24 s in all, never 10 s without a file
        self.assertEqual([e["status"] for e in self.of_kind("step")], ["started"])
        reports = self.of_kind("backup_progress")
        self.assertEqual([(r["files"], r["of_files"]) for r in reports], [(0, 3), (1, 3), (1, 3), (2, 3)])
        self.assertIsNone(reports[0]["left"])
        # 2 files in 20 s: 10 s a file, for the one left.
        self.assertEqual((reports[-1]["bytes"], reports[-1]["of_bytes"], reports[-1]["left"]), (300, 600, 10))
        self.push("f2.txt", 3)
        self.assertEqual(self.of_kind("step")[-1]["status"], "ok")
        self.assertEqual(self.of_kind("done"), [{"event": "done", "ok": True}])

    def test_a_step_fails_once_nothing_moved_for_its_limit(self):
        self.push("f0.txt", 1)
        self.wait(10)
        self.assertEqual(self.of_kind("done"), [])
        self.wait(1)
        failed = self.of_kind("step")[-1]
        self.assertEqual((failed["status"], failed["text"]), ("failed", "nothing moved for 10 s (1 of 3 files stored)"))


class Pause(unittest.TestCase):
    def test_the_pause_ends_when_its_seconds_have_passed_and_the_next_step_begins(self):
        now = [1000.0]
        clock = protocol_scenario.time.monotonic
        protocol_scenario.time.monotonic = lambda: now[0]
        self.addCleanup(setattr, protocol_scenario.time, "monotonic", clock)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "scenario.json")
            with open(path, "w") as out:
                json.dump({"steps": [{"do": "pause", "seconds": 5}, {"do": "pause", "seconds": 2}]}, out)
            scenario = protocol_scenario.Scenario(path, {"C": folder})
            events = []
            scenario.emit = lambda **values: events.append(values)
            scenario.logged_in(BackupPace.Session())

            def steps():
                return [(e["step"], e["status"]) for e in events if e.get("event") == "step"]

            for _ in range(4):
                now[0] += 1
                scenario.tick()
            self.assertEqual(steps(), [(1, "started")])
            now[0] += 1
            scenario.tick()
            self.assertEqual(steps(), [(1, "started"), (1, "ok"), (2, "started")])
            now[0] += 2
            scenario.tick()
            self.assertEqual(steps()[-1], (2, "ok"))
            self.assertEqual([e for e in events if e.get("event") == "done"], [{"event": "done", "ok": True}])


if __name__ == "__main__":
    unittest.main()
