#!/usr/bin/env python3
"""The test server's side of the two-way sync protocol: the project list, pushes with their chunks and the
hold release, the push check and partial information, the server's announcements with their chunks and
retries, renames, deletions and locks in both directions, pushes held until released, and runs of the real
server process over loopback driven through its control socket (an offline server holding logins)."""

import hashlib
import json
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from protocol_sync import SyncService, control, parameter_document, read_parameters  # noqa: E402


def read_pairs(text):
    """A commit answer's name:value pairs."""
    return dict(pair.split(":", 1) for pair in text.decode().split(",")) if text else {}

HEADER = struct.Struct(">HIHHI")


class RecordingSession:
    """The connection as the sync service sees it: what it sends, in order."""

    def __init__(self):
        self.sent = []
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.request = self  # the connection's socket, as far as the service ends it
        self.ended = False

    def shutdown(self, how):
        self.ended = True

    def send_packet(self, message_type, message_id, payload, priority=0):
        with self.lock:
            self.sent.append((message_type, message_id, bytes(payload)))
            self.changed.notify_all()

    def wait_for(self, test, timeout=10):
        with self.lock:
            self.changed.wait_for(lambda: test(self.sent), timeout)
            return list(self.sent)

    def take(self):
        with self.lock:
            sent, self.sent = self.sent, []
            return sent


class SyncTest(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.folder = os.path.join(self.temp.name, "Plans")
        os.makedirs(os.path.join(self.folder, "sub"))
        with open(os.path.join(self.folder, "a.txt"), "wb") as out:
            out.write(b"alpha")
        self.records = []
        self.service = SyncService({"project": {"id": "7001", "name": "Plans & Co", "folder": self.folder,
                                                "userid": "42", "permissions": 70},
                                    "create_on_login": True, "state": os.path.join(self.temp.name, "state.json"),
                                    "chunk_delay": 0, "retry_after": 30, "chunk_size": 4},
                                   self.records.append)
        self.session = RecordingSession()
        self.service.logged_in(self.session)

    def tearDown(self):
        self.temp.cleanup()

    def packet(self, message_type, message_id, payload="", **fields):
        body = fields.pop("body", payload.encode("utf-8"))
        data = fields.pop("data", b"")
        entry = {"type": message_type, "id": message_id, "payload": payload, "hold": False}
        entry.update(fields)
        self.service.on_packet(self.session, entry, body, data)

    def request(self, message_type, message_id, values, **fields):
        self.packet(message_type, message_id, parameter_document(values), **fields)
        return self.session.take()

    def push(self, message_id, transfer, values, content, hold=False, md5=None):
        """A push as the agent sends it: the message, its chunks and the end packet with the MD5."""
        answers = self.request(158, message_id, values, transfer=transfer, hold=hold)
        for at in range(0, len(content), 3):
            self.packet(60, 0, transfer=transfer, data=content[at:at + 3])
        end = parameter_document({"fileid": transfer, "md5": md5 or hashlib.md5(content).hexdigest()})
        self.packet(129, 0, end)
        return answers + self.session.take()

    def created(self):
        """The create-project request sent at login, answered as the agent does."""
        sent = [packet for packet in self.session.take() if packet[0] == 153]
        self.assertEqual(len(sent), 1)
        return sent[0]

    def file_id(self, relative):
        return self.service.project.find(relative)[0]


class ProjectList(SyncTest):
    def test_the_project_is_listed_and_subscribed_once_the_agent_created_it(self):
        _, message_id, payload = self.created()
        values = read_parameters(payload.decode("utf-8"))
        self.assertEqual(values, {"project": "Plans & Co", "projectid": "7001", "permissions": "70", "userid": "42"})

        def listed():
            [(kind, answered, text)] = self.request(171, 11, {})
            self.assertEqual((kind, answered), (5, 11))
            text = text.decode("utf-8")
            self.assertTrue(text.startswith('<?xml version="1.0" encoding="utf-8" ?>\n<request><parameters>'))
            self.assertIn("<syncacceptmode>0</syncacceptmode>", text)
            [project] = re.findall(r"<project ([^>]*)/>", text)
            return dict(re.findall(r'(\w+)="([^"]*)"', project))

        before = listed()
        self.assertEqual(before, {"id": "7001", "name": "Plans &amp; Co", "owner": "", "totalsize": "5",
                                  "totalfiles": "1", "totalfolders": "1", "readonly": "N", "subscribing": "N",
                                  "outofquota": "N"})
        self.packet(32, message_id)
        self.assertEqual(listed()["subscribing"], "Y")
        # A new login does not ask again for a project the agent holds.
        self.service.logged_in(self.session)
        self.assertEqual([packet for packet in self.session.take() if packet[0] == 153], [])

    def test_a_refused_creation_is_asked_again_later(self):
        _, message_id, _ = self.created()
        self.packet(4, message_id, "RESOURCE_UNAVAILABLE")
        self.assertFalse(self.service.project.subscribed)
        self.assertIn({"sync": "project refused", "text": "RESOURCE_UNAVAILABLE"}, self.records)
        self.service.tick()  # not yet
        self.assertEqual(self.session.take(), [])
        self.service.create_at = 0
        self.service.tick()
        _, again, _ = self.created()
        self.assertNotEqual(again, message_id)
        self.packet(32, again)
        self.assertTrue(self.service.project.subscribed)

    def test_asking_for_the_project_stops_after_thirty_refusals(self):
        for _ in range(30):
            _, message_id, _ = self.created()
            self.packet(4, message_id, "RESOURCE_UNAVAILABLE")
            if self.service.create_at is not None:
                self.service.create_at = 0
            self.service.tick()
        self.assertIsNone(self.service.create_at)
        self.assertEqual(self.session.take(), [])


class Pushes(SyncTest):
    def test_a_new_file_is_released_stored_and_committed_with_its_id_and_version(self):
        self.created()
        content = b"a file made on the agent's side"
        answers = self.push(20, 501, {"projectid": "7001", "parentid": "7001", "filename": "new.txt",
                                      "size": len(content), "timestamp": 1700000000, "offset": 0,
                                      "md5": hashlib.md5(content).hexdigest(), "progress": "1/31"},
                            content, hold=True)
        file_id = self.file_id("new.txt")
        self.assertEqual(answers, [(216, 20, b""), (5, 20, ("fileid:%s,lut:1" % file_id).encode())])
        with open(os.path.join(self.folder, "new.txt"), "rb") as stored:
            self.assertEqual(stored.read(), content)
        self.assertEqual(int(os.stat(os.path.join(self.folder, "new.txt")).st_mtime), 1700000000)
        self.assertEqual([name for name in os.listdir(self.folder) if name.startswith(".")], [])

        # The same file again, by its id, into the sub-folder: one more version, the old place emptied.
        changed = b"changed"
        answers = self.push(21, 502, {"projectid": "7001", "parentid": self.file_id("sub"), "filename": "new.txt",
                                      "size": len(changed), "timestamp": 1700000100, "offset": 0,
                                      "fileid": file_id, "lut": 1}, changed)
        self.assertEqual(answers, [(5, 21, ("fileid:%s,lut:2" % file_id).encode())])
        self.assertFalse(os.path.exists(os.path.join(self.folder, "new.txt")))
        with open(os.path.join(self.folder, "sub", "new.txt"), "rb") as stored:
            self.assertEqual(stored.read(), changed)
        with open(os.path.join(self.temp.name, "state.json")) as state:
            commits = json.load(state)["commits"]
        self.assertEqual([(c["file"], c["fileid"], c["lut"]) for c in commits],
                         [("new.txt", file_id, 1), ("sub/new.txt", file_id, 2)])

    def test_refused_pushes_write_nothing(self):
        self.created()
        content = b"bytes"
        cases = [("unknown parent", {"parentid": "999", "filename": "x.txt"}, None, "PARENT_NOT_FOUND"),
                 ("a name with a path", {"parentid": "7001", "filename": "..\\x.txt"}, None, "INVALID_FILENAME"),
                 ("a name going up", {"parentid": "7001", "filename": ".."}, None, "INVALID_FILENAME"),
                 ("wrong MD5", {"parentid": "7001", "filename": "x.txt", "md5": "0" * 32}, None, "MD5_FAILED"),
                 ("wrong size", {"parentid": "7001", "filename": "x.txt", "size": 99}, None, "MD5_FAILED")]
        for index, (name, values, _, code) in enumerate(cases):
            with self.subTest(name):
                values = dict({"projectid": "7001", "timestamp": 5, "offset": 0}, **values)
                answers = self.push(30 + index, 600 + index, values, content)
                self.assertEqual(len(answers), 1)
                self.assertEqual(answers[0][:2], (7, 30 + index))
                self.assertEqual(answers[0][2].decode().split(";")[0], code)
        self.assertEqual(sorted(os.listdir(self.folder)), ["a.txt", "sub"])
        self.assertEqual(os.listdir(self.temp.name + "/Plans/sub"), [])
        self.assertEqual(self.service.commits, [])

    def test_a_resumed_push_continues_the_held_file_and_a_file_without_chunks_comes_with_its_message(self):
        self.created()
        file_id = self.file_id("a.txt")
        whole = b"alpha beta"
        answers = self.push(40, 700, {"projectid": "7001", "parentid": "7001", "filename": "a.txt", "fileid": file_id,
                                      "size": len(whole), "offset": 5, "md5": hashlib.md5(whole).hexdigest()},
                            whole[5:])
        self.assertEqual(answers, [(5, 40, ("fileid:%s,lut:2" % file_id).encode())])
        document = parameter_document({"projectid": "7001", "parentid": "7001", "filename": "empty.txt", "size": 0})
        self.packet(158, 41, document, body=document.encode(), rest=0)
        answers = self.session.take()
        self.assertEqual(answers, [(5, 41, ("fileid:%s,lut:1" % self.file_id("empty.txt")).encode())])
        self.assertEqual(os.path.getsize(os.path.join(self.folder, "empty.txt")), 0)

    def test_the_push_check_and_the_partial_information(self):
        self.created()
        file_id = self.file_id("a.txt")
        held = {"projectid": "7001", "parentid": "7001", "filename": "a.txt", "size": 5, "timestamp": 1}
        [(kind, _, text)] = self.request(198, 50, dict(held, md5=hashlib.md5(b"alpha").hexdigest().upper()))
        self.assertEqual((kind, read_pairs(text)), (5, {"fileid": file_id, "lut": "1"}))
        [(kind, _, text)] = self.request(198, 51, dict(held, md5=hashlib.md5(b"other").hexdigest()))
        self.assertEqual((kind, text.split(b";")[0]), (7, b"NOT_FOUND"))
        self.assertEqual(self.request(167, 52, {"fileid": file_id, "filesize": 5, "timestamp": 1}),
                         [(5, 52, b"offset=0")])

    def push_start(self, message_id, transfer, values, content):
        """A push whose connection ends after the content's chunks (no end packet)."""
        self.request(158, message_id, values, transfer=transfer)
        for at in range(0, len(content), 3):
            self.packet(60, 0, transfer=transfer, data=content[at:at + 3])

    def test_an_upload_cut_short_is_held_for_the_partial_info_and_goes_on_from_there(self):
        self.created()
        whole = b"0123456789abcdefghij"
        values = {"projectid": "7001", "parentid": "7001", "filename": "big.bin", "size": len(whole),
                  "timestamp": 9, "offset": 0, "md5": hashlib.md5(whole).hexdigest()}
        self.push_start(80, 801, values, whole[:12])
        self.service.logged_in(self.session)  # the connection was lost, the agent logged in again
        self.session.take()
        asked = {"parentid": "7001", "filename": "big.bin", "filesize": len(whole), "timestamp": 9}
        for name, question, answer in [("the same file", asked, b"offset=12"),
                                       ("another size", dict(asked, filesize=21), b"offset=0"),
                                       ("another time", dict(asked, timestamp=10), b"offset=0"),
                                       ("another name", dict(asked, filename="other.bin"), b"offset=0")]:
            with self.subTest(name):
                self.assertEqual(self.request(167, 81, question), [(5, 81, answer)])
        # Cut again later on: what the server holds grows; then the rest completes the file.
        self.push_start(82, 802, dict(values, offset=12), whole[12:15])
        self.service.logged_in(self.session)
        self.session.take()
        self.assertEqual(self.request(167, 83, asked), [(5, 83, b"offset=15")])
        answers = self.push(84, 803, dict(values, offset=15), whole[15:])
        self.assertEqual(answers, [(5, 84, ("fileid:%s,lut:1" % self.file_id("big.bin")).encode())])
        with open(os.path.join(self.folder, "big.bin"), "rb") as stored:
            self.assertEqual(stored.read(), whole)
        self.assertEqual(self.request(167, 85, asked), [(5, 85, b"offset=0")])
        self.assertEqual([(c["offset"], c["sent"]) for c in self.service.commits], [(15, 5)])

    def test_drops_the_test_asks_for(self):
        self.created()
        whole = b"the file whose answer is lost"
        values = {"projectid": "7001", "parentid": "7001", "filename": "lost.txt", "size": len(whole),
                  "timestamp": 3, "offset": 0, "md5": hashlib.md5(whole).hexdigest()}
        self.assertTrue(self.service.control({"do": "drop", "file": "lost.txt", "when": "before_commit"})["ok"])
        self.assertEqual(self.push(90, 901, values, whole), [])
        self.assertTrue(self.session.ended)
        with open(os.path.join(self.folder, "lost.txt"), "rb") as stored:
            self.assertEqual(stored.read(), whole, "committed, only the answer is lost")
        # At half the bytes: the connection ends and what came is held.
        self.session = RecordingSession()
        self.service.logged_in(self.session)
        self.session.take()
        self.service.control({"do": "drop", "file": "sub/half.bin", "when": "half"})
        self.push_start(91, 902, dict(values, parentid=self.file_id("sub"), filename="half.bin"), whole)
        self.assertTrue(self.session.ended)
        state = self.service.state()
        self.assertEqual([(d["file"], d["when"]) for d in state["dropped"]],
                         [("lost.txt", "before_commit"), ("sub/half.bin", "half")])
        self.assertEqual(state["partials"], {self.file_id("sub") + "/half.bin": 15})
        self.assertFalse(self.service.control({"do": "drop", "file": "x", "when": "later"})["ok"])

    def test_held_pushes_are_stored_and_answered_only_once_released(self):
        self.created()
        first, second = b"the first held push", b"the second"
        values = {"projectid": "7001", "parentid": "7001", "size": len(first), "timestamp": 5, "offset": 0}
        self.assertTrue(self.service.control({"do": "hold_pushes"})["ok"])
        self.assertEqual(self.push(30, 301, dict(values, filename="one.txt"), first), [])
        self.assertEqual(self.push(31, 302, dict(values, filename="two.txt", size=len(second)), second), [])
        self.assertFalse(os.path.exists(os.path.join(self.folder, "one.txt")), "nothing stored while held")
        self.assertEqual(self.service.state()["held_pushes"], ["one.txt", "two.txt"])
        self.assertEqual(self.service.control({"do": "release_pushes"}), {"ok": True, "released": 2})
        answers = self.session.take()
        self.assertEqual([(kind, message_id) for kind, message_id, _ in answers], [(5, 30), (5, 31)])
        with open(os.path.join(self.folder, "two.txt"), "rb") as stored:
            self.assertEqual(stored.read(), second)
        # Taken at once again; a held push whose connection ended is dropped, not stored.
        self.assertEqual(len(self.push(32, 303, dict(values, filename="three.txt"), first)), 1)
        self.service.control({"do": "hold_pushes"})
        self.push(33, 304, dict(values, filename="four.txt"), first)
        self.service.logged_in(RecordingSession())
        self.assertEqual(self.service.control({"do": "release_pushes"}), {"ok": True, "released": 0})
        self.assertFalse(os.path.exists(os.path.join(self.folder, "four.txt")))

    def test_folders_and_other_requests(self):
        self.created()
        [(kind, _, text)] = self.request(161, 60, {"projectid": "7001", "parentid": "7001", "folder": "docs",
                                                   "timestamp": 3})
        self.assertEqual(read_pairs(text)["permissions"], "70")
        folder_id = read_pairs(text)["folderid"]
        self.assertEqual(kind, 5)
        self.assertTrue(os.path.isdir(os.path.join(self.folder, "docs")))
        [(_, _, again)] = self.request(161, 61, {"projectid": "7001", "parentid": "7001", "folder": "docs"})
        self.assertEqual(read_pairs(again)["folderid"], folder_id)
        self.assertEqual(self.request(161, 62, {"parentid": "7001", "folder": "../up"})[0][2].split(b";")[0],
                         b"INVALID_FILENAME")
        self.assertEqual(self.request(166, 63, {}), [(5, 63, b"")])
        self.assertEqual(self.request(196, 64, {}), [(5, 64, b"")])
        self.assertIn("lockid", read_pairs(self.request(185, 65, {"fileid": "1"})[0][2]))
        self.assertEqual(self.service.state()["requests"], {"161": 3, "166": 1, "185": 1, "196": 1})


class DatabaseStatus(SyncTest):
    def test_the_listing_holds_the_project_as_the_server_does_and_can_be_made_empty_or_refused(self):
        self.created()
        with open(os.path.join(self.folder, "sub", "50% & more.txt"), "wb") as out:
            out.write(b"five")
        self.service.control({"do": "announce", "file": "sub/50% & more.txt"})
        self.session.take()
        [(kind, _, text)] = self.request(191, 100, {"projectid": "7001", "reason": "test"})
        self.assertEqual(kind, 5)
        project = ElementTree.fromstring(text)
        self.assertEqual((project.tag, project.get("id"), project.get("perm")), ("project", "7001", "70"))
        # Names are escaped as the agent's documents escape text, inside the XML attribute.
        self.assertEqual(project.get("name"), "Plans &amp; Co")
        [file_a] = project.findall("file")
        self.assertEqual({key: file_a.get(key) for key in ("id", "name", "size", "lut", "md5")},
                         {"id": self.file_id("a.txt"), "name": "a.txt", "size": "5", "lut": "1",
                          "md5": hashlib.md5(b"alpha").hexdigest()})
        [folder] = project.findall("folder")
        self.assertEqual((folder.get("id"), folder.get("name")), (self.file_id("sub"), "sub"))
        self.assertEqual([f.get("name") for f in folder.findall("file")], ["50%25; &amp; more.txt"])
        self.assertEqual(self.request(191, 101, {"projectid": "9999"})[0][2].split(b";")[0], b"NOT_FOUND")
        self.service.control({"do": "database_status", "answer": "empty"})
        self.service.control({"do": "database_status", "answer": "refuse", "times": 2})
        answers = [self.request(191, 102 + n, {"projectid": "7001"})[0] for n in range(4)]
        self.assertEqual([(kind, text.split(b";")[0]) for kind, _, text in answers[:3]],
                         [(5, b""), (7, b"FAILURE"), (7, b"FAILURE")])
        self.assertEqual(answers[3][0], 5)
        self.assertEqual(ElementTree.fromstring(answers[3][2]).tag, "project", "then the listing again")

    def test_a_held_answer_goes_out_when_released_and_one_after_the_release_at_once(self):
        self.created()
        self.service.control({"do": "database_status", "answer": "refuse", "times": 2, "hold": True})
        self.assertEqual(self.request(191, 110, {"projectid": "7001"}), [], "held")
        self.assertEqual(self.service.control({"do": "release_database_status"}), {"ok": True, "released": 1})
        sent = self.session.wait_for(lambda sent: sent)
        self.assertEqual([(kind, message_id, text.split(b";")[0]) for kind, message_id, text in sent],
                         [(7, 110, b"FAILURE")])
        self.session.take()
        [(kind, _, text)] = self.request(191, 111, {"projectid": "7001"})
        self.assertEqual((kind, text.split(b";")[0]), (7, b"FAILURE"))


class Announcements(SyncTest):
    def chunks(self, sent, transfer):
        data = b""
        count = 0
        for kind, message_id, payload in sent:
            if kind == 71 and struct.unpack_from(">I", payload)[0] == transfer:
                file_id, index, size = struct.unpack_from(">III", payload)
                count += 1
                self.assertEqual((message_id, index, size), (0, count, len(payload) - 12))
                data += payload[12:]
                if size == 0:
                    return data
        return None

    def announced(self, sent):
        [(kind, message_id, payload)] = [packet for packet in sent if packet[0] == 146]
        return message_id, read_parameters(payload.decode())

    def test_an_announced_file_goes_out_in_chunks_and_arrives_with_the_agents_ok(self):
        self.created()
        with open(os.path.join(self.folder, "sub", "b.bin"), "wb") as out:
            out.write(b"bravo bytes")
        answer = self.service.control({"do": "announce", "file": "sub/b.bin"})
        self.assertTrue(answer["ok"])
        sent = self.session.wait_for(lambda sent: any(p[0] == 71 and p[2][8:12] == b"\0\0\0\0" for p in sent))
        # The agent learns of the folder first, then of the file in it.
        self.assertEqual([p[0] for p in sent if p[0] != 71], [149, 146])
        folder = read_parameters(sent[0][2].decode())
        self.assertEqual({key: folder[key] for key in ("parentId", "folder", "fileid", "permissions")},
                         {"parentId": "7001", "folder": "sub", "fileid": self.file_id("sub"), "permissions": "70"})
        message_id, values = self.announced(sent)
        self.assertEqual(message_id, answer["message"])
        self.assertEqual(values["fileid"], answer["fileid"])
        self.assertEqual({key: values[key] for key in ("projectid", "parentid", "filename", "size", "lut", "md5",
                                                       "offset")},
                         {"projectid": "7001", "parentid": self.file_id("sub"), "filename": "b.bin", "size": "11",
                          "lut": "1", "md5": hashlib.md5(b"bravo bytes").hexdigest(), "offset": "0"})
        self.assertEqual(self.chunks(sent, int(values["transfer_fileid"])), b"bravo bytes")
        self.packet(32, message_id)
        [state] = self.service.state()["announcements"]
        self.assertEqual((state["status"], state["tries"]), ("arrived", 1))
        # A second file of the folder: the folder is known now.
        with open(os.path.join(self.folder, "sub", "c.txt"), "wb") as out:
            out.write(b"charlie")
        self.session.take()
        self.service.control({"do": "announce", "file": "sub/c.txt"})
        self.assertEqual([p[0] for p in self.session.take() if p[0] != 71], [146])
        # The file changed in the server's folder and announced again is a new version; the same bytes
        # announced again are not.
        with open(os.path.join(self.folder, "sub", "b.bin"), "wb") as out:
            out.write(b"bravo bytes, second version")
        for expected in ("2", "2"):
            self.service.control({"do": "announce", "file": "sub/b.bin"})
            _, values = self.announced([p for p in self.session.take() if p[0] != 71])
            self.assertEqual((values["lut"], values["md5"]),
                             (expected, hashlib.md5(b"bravo bytes, second version").hexdigest()))

    def test_a_damaged_or_lost_transfer_is_announced_again_and_a_refusal_ends_it(self):
        self.created()
        self.service.control({"do": "announce", "file": "a.txt"})
        first, values = self.announced(self.session.wait_for(lambda sent: any(p[0] == 71 for p in sent)))
        self.session.wait_for(lambda sent: self.chunks(sent, int(values["transfer_fileid"])) is not None)
        self.session.take()
        self.packet(4, first, "MD5_FAILED")
        second, again = self.announced(self.session.wait_for(lambda sent: any(p[0] == 146 for p in sent)))
        self.assertNotEqual(second, first)
        self.assertNotEqual(again["transfer_fileid"], values["transfer_fileid"])
        self.packet(4, first, "MD5_FAILED")  # the old announcement is over: nothing more
        self.session.wait_for(lambda sent: self.chunks(sent, int(again["transfer_fileid"])) is not None)
        self.session.take()
        # No answer in time: announced once more; the third try is the last.
        self.service.retry_after = 0
        self.service.tick()
        third, _ = self.announced(self.session.wait_for(lambda sent: any(p[0] == 146 for p in sent)))
        self.service.retry_after = 30
        self.packet(4, third, "PARENT_NOT_FOUND;no parent")
        [state] = [a for a in self.service.state()["announcements"] if a["message"] == third]
        self.assertEqual((state["status"], state["code"], state["tries"]), ("failed", "PARENT_NOT_FOUND", 3))

    def test_a_connection_whose_login_was_answered_just_before_the_server_went_offline_ends(self):
        self.service.control({"do": "offline"})
        self.assertTrue(self.session.ended)
        late = RecordingSession()
        self.service.logged_in(late)  # its login's answer went out before the server went offline
        self.assertTrue(late.ended)
        self.assertIsNone(self.service.session)

    def test_a_held_announcement_sends_its_chunks_only_once_released(self):
        self.created()
        answer = self.service.control({"do": "announce", "file": "a.txt", "hold": True})
        message_id, values = self.announced(self.session.wait_for(lambda sent: any(p[0] == 146 for p in sent)))
        self.assertEqual(message_id, answer["message"])
        self.session.take()
        # However long it is held, it is neither sent nor announced again.
        self.service.retry_after = 0
        self.service.tick()
        time.sleep(0.3)
        self.assertEqual([p[0] for p in self.session.take()], [])
        self.service.retry_after = 30
        # Released by its file id, under whatever name the file has by then.
        self.service.control({"do": "rename", "file": "a.txt", "to": "renamed a.txt"})
        self.session.take()
        self.assertEqual(self.service.control({"do": "release", "fileid": answer["fileid"]}), {"ok": True})
        sent = self.session.wait_for(lambda sent: self.chunks(sent, int(values["transfer_fileid"])) is not None)
        self.assertEqual(self.chunks(sent, int(values["transfer_fileid"])), b"alpha")
        self.assertFalse(self.service.control({"do": "release", "fileid": answer["fileid"]})["ok"], "nothing held any more")
        self.packet(32, message_id)
        [state] = self.service.state()["announcements"]
        self.assertEqual((state["status"], state["tries"], state["held"]), ("arrived", 1, False))

    def test_a_create_folder_request_left_unanswered_goes_again_at_the_next_login(self):
        self.created()
        for name in ("sub/one.txt", "sub/two.txt"):
            with open(os.path.join(self.folder, *name.split("/")), "wb") as out:
                out.write(b"x")
            self.service.control({"do": "announce", "file": name})
        sent = [p for p in self.session.take() if p[0] != 71]
        self.assertEqual([p[0] for p in sent], [149, 146, 146], "one request for the folder while it is unanswered")
        # The agent was killed before it answered: the request goes again at its next login.
        self.service.logged_in(self.session)
        again = [p for p in self.session.take() if p[0] == 149]
        self.assertEqual(len(again), 1)
        self.assertEqual(read_parameters(again[0][2].decode())["fileid"], self.file_id("sub"))
        self.packet(32, again[0][1])
        self.service.logged_in(self.session)
        self.assertEqual([p for p in self.session.take() if p[0] == 149], [], "answered: known")
        self.service.control({"do": "announce", "file": "sub/one.txt"})
        self.assertEqual([p[0] for p in self.session.take() if p[0] != 71], [146])

    def test_an_init_document_after_a_reset_is_answered_with_the_files_the_agent_lacks(self):
        self.created()
        with open(os.path.join(self.folder, "sub", "b.txt"), "wb") as out:
            out.write(b"bravo")
        self.service.control({"do": "announce", "file": "sub/b.txt"})
        sent = self.session.take()
        self.packet(32, [p for p in sent if p[0] == 149][0][1])  # the agent made the folder
        self.assertEqual(self.request(177, 110, {}), [(5, 110, b"")])
        # The agent holds a.txt in the server's version, nothing else: b.txt comes, its folder first.
        document = ('<?xml version="1.0" encoding="utf-8"?>\n<request id="cl_sync_resp_init"><parameters>'
                    '<projectid>7001</projectid><project id="7001" name="Plans" perm="70">'
                    '<file id="%s" name="a.txt" size="5" date="1" lut="1"/></project></parameters></request>\n'
                    % self.file_id("a.txt"))
        self.packet(166, 111, document)
        sent = self.session.take()
        self.assertEqual(sent[0], (5, 111, b""))
        self.assertEqual([p[0] for p in sent if p[0] != 71], [5, 149, 146])
        self.assertEqual(read_parameters([p for p in sent if p[0] == 146][0][2].decode())["fileid"], self.file_id("sub/b.txt"))

    def test_the_agents_file_request_is_answered_by_an_announcement(self):
        self.created()
        file_id = self.file_id("a.txt")
        answers = self.request(183, 70, {"fileid": file_id, "timestamp": 1, "size": 5})
        self.assertEqual(answers[0], (5, 70, b""))
        _, values = self.announced(answers)
        self.assertEqual(values["fileid"], file_id)
        self.assertEqual(self.request(183, 71, {"fileid": "12345"}), [(7, 71, b"NOT_FOUND;no such file")])
        # Only files inside the project: not a missing one, nothing above the folder, no link.
        with open(os.path.join(self.temp.name, "outside.txt"), "wb") as out:
            out.write(b"private")
        os.symlink(os.path.join(self.temp.name, "outside.txt"), os.path.join(self.folder, "link.txt"))
        for name in ("missing.txt", "../outside.txt", "sub/../../outside.txt", "link.txt", "sub"):
            with self.subTest(name):
                self.assertFalse(self.service.control({"do": "announce", "file": name})["ok"])
        self.assertEqual([p for p in self.session.take() if p[0] == 146], [])


class RenamesDeletesLocks(SyncTest):
    """The agent's renames and deletions as the server takes them, and the server's own renames, deletions
    and locks as it asks the agent to follow them."""

    def setUp(self):
        super().setUp()
        with open(os.path.join(self.folder, "sub", "b.txt"), "wb") as out:
            out.write(b"beta")
        self.service.project.add("sub/b.txt", False)
        self.created()

    def sent_request(self, answer):
        [(kind, message_id, payload)] = [p for p in self.session.take() if p[1] == answer["message"]]
        return kind, read_parameters(payload.decode())

    def test_the_agents_renames_and_deletions_change_the_servers_folder(self):
        a, sub, b = self.file_id("a.txt"), self.file_id("sub"), self.file_id("sub/b.txt")
        self.assertEqual(self.request(162, 80, {"projectid": "7001", "fileid": a, "filename": "a.txt",
                                                "newname": "renamed.txt"}), [(5, 80, b"")])
        self.assertEqual(sorted(os.listdir(self.folder)), ["renamed.txt", "sub"])
        # A folder's rename carries the paths below it along.
        self.assertEqual(self.request(163, 81, {"projectid": "7001", "fileid": sub, "folder": "sub",
                                                "newname": "docs"}), [(5, 81, b"")])
        self.assertEqual(self.service.project.items[b]["path"], "docs/b.txt")
        with open(os.path.join(self.folder, "docs", "b.txt"), "rb") as source:
            self.assertEqual(source.read(), b"beta")
        refusals = [(162, {"fileid": "999", "newname": "x"}, b"NOT_FOUND"),
                    (163, {"fileid": a, "newname": "x"}, b"NOT_FOUND"),  # a file named as a folder
                    (162, {"fileid": a, "newname": "../x"}, b"INVALID_FILENAME"),
                    (162, {"fileid": a, "newname": "docs"}, b"EXISTS"),
                    (160, {"fileid": a}, b"NOT_FOUND")]
        for at, (kind, values, code) in enumerate(refusals):
            with self.subTest(code=code, kind=kind):
                [(answer, _, text)] = self.request(kind, 90 + at, values)
                self.assertEqual((answer, text.split(b";")[0]), (7, code))
        self.assertEqual(sorted(os.listdir(self.folder)), ["docs", "renamed.txt"])
        # Deletions: a file, then a folder with what it holds.
        self.assertEqual(self.request(159, 82, {"projectid": "7001", "fileid": a, "lut": "1"}), [(5, 82, b"")])
        self.assertEqual(self.request(160, 83, {"projectid": "7001", "fileid": sub}), [(5, 83, b"")])
        self.assertEqual(os.listdir(self.folder), [])
        self.assertEqual(self.service.project.items, {})
        self.assertEqual([(entry["do"], entry["file"]) for entry in self.service.state()["taken"]],
                         [("rename", "a.txt"), ("rename", "sub"), ("delete", "renamed.txt"), ("delete", "docs")])

    def test_the_servers_renames_deletions_and_locks_go_to_the_agent_with_its_answers_kept(self):
        a, b = self.file_id("a.txt"), self.file_id("sub/b.txt")
        kind, values = self.sent_request(self.service.control({"do": "rename", "file": "sub/b.txt", "to": "c.txt"}))
        self.assertEqual((kind, values), (150, {"projectid": "7001", "fileid": b, "newname": "c.txt"}))
        self.assertTrue(os.path.isfile(os.path.join(self.folder, "sub", "c.txt")))
        rename = self.service.state()["server_requests"][0]
        self.packet(32, rename["message"])
        kind, values = self.sent_request(self.service.control({"do": "rename", "file": "sub", "to": "docs"}))
        self.assertEqual((kind, values["newname"]), (151, "docs"))
        for command in ({"do": "rename", "file": "a.txt", "to": "docs"}, {"do": "rename", "file": "a.txt", "to": "x/y"},
                        {"do": "delete", "file": "missing.txt"}, {"do": "lock", "file": "docs"}):
            with self.subTest(command=command):
                self.assertFalse(self.service.control(command)["ok"])

        lock = self.service.control({"do": "lock", "file": "a.txt", "user": "Eve", "userid": "43", "keepfor": 60})
        kind, values = self.sent_request(lock)
        self.assertEqual(kind, 187)
        self.assertEqual({key: values[key] for key in ("projectid", "fileid", "user", "userid", "keepfor")},
                         {"projectid": "7001", "fileid": a, "user": "Eve", "userid": "43", "keepfor": "60"})
        self.assertTrue(values["lockid"] and int(values["locktime"]) > 0)
        self.packet(4, lock["message"], "RESOURCE_UNAVAILABLE;not built")
        kind, values = self.sent_request(self.service.control({"do": "unlock", "file": "a.txt"}))
        self.assertEqual((kind, values), (188, {"projectid": "7001", "fileid": a}))

        size = os.path.getsize(os.path.join(self.folder, "a.txt"))
        kind, values = self.sent_request(self.service.control({"do": "delete", "file": "a.txt"}))
        self.assertEqual(kind, 147)
        self.assertEqual({key: values[key] for key in ("fileid", "lut", "exp_size", "exp_md5")},
                         {"fileid": a, "lut": "1", "exp_size": str(size), "exp_md5": hashlib.md5(b"alpha").hexdigest()})
        self.assertIn("exp_timestamp", values)
        kind, values = self.sent_request(self.service.control({"do": "delete", "file": "docs"}))
        self.assertEqual(kind, 148)
        self.assertEqual(os.listdir(self.folder), [])
        state = self.service.state()
        self.assertEqual([(entry["do"], entry["status"], entry["code"]) for entry in state["server_requests"]],
                         [("rename", "answered", ""), ("rename", "sent", ""), ("lock", "refused", "RESOURCE_UNAVAILABLE"),
                          ("unlock", "sent", ""), ("delete", "sent", ""), ("delete", "sent", "")])
        self.assertEqual([(lock["by"], lock["user"], lock["released"]) for lock in state["locks"]],
                         [("server", "Eve", True)])
        # The agent's own lock and its release.
        self.request(185, 84, {"fileid": "77"})
        self.assertEqual(self.request(186, 85, {"fileid": "77"}), [(5, 85, b"")])
        self.assertEqual(self.service.state()["locks"][-1]["by"], "agent")
        self.assertTrue(self.service.state()["locks"][-1]["released"])


class RealServer(unittest.TestCase):
    """The server process on loopback (plain TCP), logged in as the agent does, with its control socket."""

    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        os.chmod(self.temp.name, 0o700)
        self.folder = os.path.join(self.temp.name, "server-copy")
        os.makedirs(self.folder)
        with open(os.path.join(self.folder, "hello.txt"), "wb") as out:
            out.write(b"hello from the server")
        self.control = os.path.join(self.temp.name, "sync.sock")
        sync = os.path.join(self.temp.name, "sync.json")
        with open(sync, "w") as out:
            json.dump({"project": {"id": "8001", "name": "Plans", "folder": self.folder},
                       "control": self.control, "state": os.path.join(self.temp.name, "state.json"),
                       "chunk_delay": 0}, out)
        script = os.path.join(self.temp.name, "script.json")
        with open(script, "w") as out:
            json.dump({"login": {"token": "t1", "key": "k1"}}, out)
        self.record = os.path.join(self.temp.name, "record.jsonl")
        self.server = subprocess.Popen([sys.executable, "-u", os.path.join(HERE, "protocol_test_server.py"),
                                        "--plain", "--cert", "-", "--key", "-", "--record", self.record,
                                        "--script", script, "--sync", sync], stdout=subprocess.PIPE)
        port, host = self.server.stdout.readline().decode().split()
        self.connection = socket.create_connection((host, int(port)), timeout=10)
        self.buffer = b""

    def tearDown(self):
        self.connection.close()
        self.server.terminate()
        self.server.wait(10)
        self.server.stdout.close()
        self.temp.cleanup()

    def send(self, message_type, message_id, payload, flags=0, head=b""):
        body = head + payload
        self.connection.sendall(HEADER.pack(0x4B56, HEADER.size + len(body), flags, message_type, message_id) + body)

    def receive(self):
        while True:
            if len(self.buffer) >= HEADER.size:
                marker, size, flags, message_type, message_id = HEADER.unpack_from(self.buffer)
                if len(self.buffer) >= size:
                    body, self.buffer = self.buffer[HEADER.size:size], self.buffer[size:]
                    return message_type, message_id, body
            piece = self.connection.recv(65536)
            self.assertTrue(piece, "the server closed the connection")
            self.buffer += piece

    def test_a_push_is_committed_and_an_announced_file_arrives_in_chunks(self):
        passhash = hashlib.sha1(b"k1t1").hexdigest()
        self.send(139, 1, parameter_document({"passhash": passhash}).encode())
        self.assertEqual(self.receive()[:2], (5, 1))
        self.send(171, 2, parameter_document({}).encode())
        kind, message_id, body = self.receive()
        self.assertEqual((kind, message_id), (5, 2))
        self.assertIn(b'subscribing="N"', body)

        content = b"made on the agent"
        # cl_sync_push_file with an 8-byte chunk header (remaining, transfer id) and the hold bit.
        self.send(158, 3, parameter_document({"projectid": "8001", "parentid": "8001", "filename": "made.txt",
                                              "size": len(content)}).encode(),
                  flags=0x10 | 0x80, head=struct.pack(">II", len(content), 77))
        self.assertEqual(self.receive(), (216, 3, b""))
        self.send(60, 0, struct.pack(">III", 77, 1, len(content)) + content)
        self.send(129, 0, parameter_document({"fileid": 77, "md5": hashlib.md5(content).hexdigest()}).encode())
        kind, message_id, body = self.receive()
        self.assertEqual((kind, message_id), (5, 3))
        self.assertTrue(re.fullmatch(rb"fileid:\d+,lut:1", body), body)
        with open(os.path.join(self.folder, "made.txt"), "rb") as stored:
            self.assertEqual(stored.read(), content)

        # A ping is answered with its id and the server's time-out.
        self.send(8, 5, b"RID=trial")
        self.assertEqual(self.receive(), (9, 5, b"OK;300"))
        self.assertEqual(os.stat(self.control).st_mode & 0o777 & ~0o700, 0)
        answer = control(self.control, {"do": "announce", "file": "hello.txt"})
        kind, message_id, body = self.receive()
        self.assertEqual((kind, message_id), (146, answer["message"]))
        transfer = int(read_parameters(body.decode())["transfer_fileid"])
        data = b""
        while True:
            kind, _, body = self.receive()
            self.assertEqual(kind, 71)
            file_id, index, size = struct.unpack_from(">III", body)
            self.assertEqual(file_id, transfer)
            if size == 0:
                break
            data += body[12:]
        self.assertEqual(data, b"hello from the server")
        self.send(32, answer["message"], b"")
        # The connection's packets are taken in order: once this one is answered, the cl_ok is in.
        self.send(171, 4, parameter_document({}).encode())
        kind, message_id, body = self.receive()
        self.assertEqual((kind, message_id), (5, 4))
        state = control(self.control, {"do": "state"})
        self.assertEqual(state["announcements"][0]["status"], "arrived")
        self.assertEqual([commit["file"] for commit in state["commits"]], ["made.txt"])
        with open(self.record) as record:
            self.assertIn("committed", [json.loads(line).get("sync") for line in record])

    def test_an_offline_server_ends_the_connection_and_holds_logins_until_it_is_online(self):
        passhash = parameter_document({"passhash": hashlib.sha1(b"k1t1").hexdigest()}).encode()
        self.send(139, 1, passhash)
        self.assertEqual(self.receive()[:2], (5, 1))
        self.assertEqual(control(self.control, {"do": "offline"}), {"ok": True})
        with self.assertRaises(AssertionError):
            self.receive()  # the server ended the connection
        address = self.connection.getpeername()
        self.connection.close()
        self.connection = socket.create_connection(address, timeout=10)
        self.buffer = b""
        self.send(139, 2, passhash)
        # The login waits, the agent told to wait on.
        self.assertEqual(self.receive(), (50, 2, b"60"))
        self.assertEqual(control(self.control, {"do": "state"})["held_logins"], 1)
        self.assertFalse(control(self.control, {"do": "announce", "file": "hello.txt"})["ok"])
        self.assertEqual(control(self.control, {"do": "online"}), {"ok": True, "released": 1})
        self.assertEqual(self.receive()[:2], (5, 2))
        # Logged in: the sync side takes the connection's requests again.
        self.send(171, 3, parameter_document({}).encode())
        self.assertEqual(self.receive()[:2], (5, 3))
        self.assertFalse(control(self.control, {"do": "state"})["offline"])


if __name__ == "__main__":
    unittest.main()
