#!/usr/bin/env python3
"""tarvo_run_setup takes the account password from standard input or a file, never from its arguments
(which every local user sees): the old form with the password as an argument is refused."""

import os
import subprocess
import sys
import tempfile
import unittest

SETUP = None
PASSWORD = "Secret-Pw-7"


class RunSetup(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        root = self.folder.name
        self.env = dict(os.environ)
        for name in ("TARVO_ELEVATED", "TEST_BRAND_CODE", "TEST_BRAND_VAR"):
            self.env.pop(name, None)
        drive = os.path.join(root, "C")
        self.env.update({"TARVO_DRIVE_C": drive, "TARVO_STATE_DIR": os.path.join(root, "state"),
                         "TARVO_RUNTIME_DIR": os.path.join(root, "run"), "TARVO_WINDOWS_DIR": drive + "/Windows",
                         "HOME": drive + "/home", "TMPDIR": drive + "/tmp"})
        for folder in ("C/home", "C/tmp", "C/Windows"):
            os.makedirs(os.path.join(root, folder))

    def tearDown(self):
        self.folder.cleanup()

    def setup(self, args, stdin=""):
        return subprocess.run([SETUP] + args, input=stdin, env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=60)

    def stored_bytes(self):
        found = b""
        for folder, _, names in os.walk(self.env["TARVO_STATE_DIR"]):
            for name in names:
                with open(os.path.join(folder, name), "rb") as data:
                    found += data.read()
        return found

    def test_the_password_as_an_argument_is_refused(self):
        result = self.setup(["127.0.0.1", "0", "ab12", "ann", PASSWORD, "c-1"])
        self.assertEqual(result.returncode, 2, result.stdout)
        self.assertIn("usage:", result.stdout)
        self.assertFalse(os.path.exists(self.env["TARVO_STATE_DIR"]), "nothing was written")

    def test_the_password_comes_from_standard_input(self):
        result = self.setup(["127.0.0.1", "0", "ab12", "ann", "c-1"], PASSWORD + "\n")
        self.assertEqual(result.returncode, 0, result.stdout)
        stored = self.stored_bytes()
        self.assertTrue(stored, "the stores were written")
        # Kept protected: the password's text is in no file of the state folder.
        for form in (PASSWORD.encode(), PASSWORD.encode("utf-16-le")):
            self.assertNotIn(form, stored)

    def test_the_password_comes_from_a_file(self):
        path = os.path.join(self.folder.name, "password.txt")
        with open(path, "w") as out:
            out.write(PASSWORD + "\r\n")
        os.chmod(path, 0o600)
        result = self.setup(["--password-file", path, "127.0.0.1", "0", "ab12", "ann", "c-1"])
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_no_password_is_refused(self):
        for args, stdin, said in ((["127.0.0.1", "0", "ab12", "ann", "c-1"], "", "no password in standard input"),
                                  (["127.0.0.1", "0", "ab12", "ann", "c-1"], "\n", "no password in standard input"),
                                  (["--password-file", "/nonexistent/pw", "127.0.0.1", "0", "ab12", "ann", "c-1"], "",
                                   "cannot be read")):
            result = self.setup(args, stdin)
            self.assertEqual(result.returncode, 2, result.stdout)
            self.assertIn(said, result.stdout)


if __name__ == "__main__":
    SETUP = sys.argv.pop(1)
    unittest.main()
