#!/usr/bin/env python3
"""The seam check run on small fixture trees: planted calls, upward includes and global class names defined
twice fail it, the look-alikes pass, and an exception listed in the script lets its one call through."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layer_seams.py")


class SeamCheck(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.root = self.folder.name
        # A clean tree of every subsystem, with includes that run the right way.
        self.write("src/platform/Files.cpp", "int f() { return open(\"/x\", 0) + stat(0, 0); }\n")
        self.write("src/platform/include/windows.h", "#pragma once\n")
        self.write("src/TarvoClient/Core/Log.h", "#pragma once\n")
        self.write("src/TarvoClient/config/Settings.h", '#pragma once\n#include "Core/Log.h"\n')
        self.write("src/TarvoClient/app/Commands.cpp", '#include "config/Settings.h"\n#include "Core/Log.h"\n')
        self.write("src/TarvoClient/Harrowmere.cpp", '#include "app/Commands.h"\n#include "windows.h"\n')
        self.write("src/Ambisync/Sync.cpp", '#include "windows.h"\n#include "Sync.h"\n')
        self.write("src/Ambisync/Sync.h", "#pragma once\n")

    def tearDown(self):
        self.folder.cleanup()

    def write(self, relative, text):
        path = os.path.join(self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def run_check(self):
        done = subprocess.run([sys.executable, SCRIPT, "--root", self.root], capture_output=True, text=True)
        return done.returncode, done.stdout

    def test_a_clean_tree_passes(self):
        self.assertEqual(self.run_check(), (0, ""))

    def test_planted_calls_fail_with_their_place(self):
        planted = {
            "src/TarvoClient/Core/A.cpp": ("int fd = open(path, O_RDONLY);", "open"),
            "src/TarvoClient/Core/B.cpp": ("if (::stat(p, &st) == 0) {}", "stat"),
            "src/TarvoClient/config/C.cpp": ("const char* v = std::getenv(\"HOME\");", "getenv"),
            "src/TarvoClient/app/D.cpp": ("pthread_create(&t, nullptr, run, nullptr);", "pthread_create"),
            "src/TarvoClient/Core/E.h": ("inline void f() { lstat(p, &st); }", "lstat"),
            "src/Ambisync/F.cpp": ("return curl_easy_perform(c);", "curl_easy_perform"),
            "src/Ambisync/windows/G.cpp": ("statvfs (p, &v);", "statvfs"),
            "src/TarvoClient/Core/H.cpp": ("x = localtime_r(&t, &tm); fork(); flock(fd, 2); dlopen(n, 1);",
                                           "localtime_r"),
            "src/TarvoClient/Core/I.cpp": ("inotify_init1(0);", "inotify_init1"),
        }
        for relative, (line, _name) in planted.items():
            self.write(relative, "void g() {\n  " + line + "\n}\n")
        code, out = self.run_check()
        self.assertEqual(code, 1)
        for relative, (_line, name) in planted.items():
            self.assertIn(f"{relative}:2: {name}()", out)
        for name in ("fork", "flock", "dlopen"):
            self.assertIn(f"src/TarvoClient/Core/H.cpp:2: {name}()", out)
        self.assertEqual(out.count("outside the Windows layer"), len(planted) + 3)

    def test_look_alikes_are_no_calls(self):
        self.write("src/TarvoClient/Core/Fine.cpp", "\n".join([
            "// open(path) and getenv(\"X\") in a comment",
            "/* stat(p, &st);",
            "   fork(); */",
            "FILE* f = _wfopen(L\"a\", L\"r\"); FILE* g = fopen(\"b\", \"r\");",
            "int h = _wopen(L\"c\", 0);",
            "HANDLE i = CreateFile(L\"d\", 0, 0, 0, 0, 0, 0); OpenProcess(0, 0, 1);",
            "stream.open(\"e\"); file->stat(); Other::open(1);",
            "const char* s = \"open(x) getenv(y)\"; char c = '(';",
            "auto r = R\"(stat(p) curl_easy_init())\";",
            "struct stat st; struct statvfs vfs;",
            "class Door { bool open(int how); };",
            "int reopen(int); int my_getenv(); int fstatvfs_like();",
        ]) + "\n")
        self.assertEqual(self.run_check(), (0, ""))

    def test_upward_includes_fail(self):
        self.write("src/TarvoClient/Core/Up.cpp", '#include "config/Settings.h"\n#include "../app/Commands.h"\n')
        self.write("src/TarvoClient/app/Commands.h", "#pragma once\n")
        self.write("src/TarvoClient/config/Up.cpp", '#include "app/Commands.h"\n')
        self.write("src/Ambisync/Up.cpp", '#include "Core/Log.h"\n')
        self.write("src/TarvoClient/scoreboard/Up.cpp", '#include "protocol/Packet.h"\n#include "config/Settings.h"\n')
        self.write("src/TarvoClient/protocol/Up.cpp", '#include "app/Commands.h"\n#include "scoreboard/Board.h"\n')
        self.write("src/Umbrakit/Up.cpp", '#include "scoreboard/Board.h"\n')
        self.write("src/TarvoClient/FileSystem/Up.cpp", '#include "app/Commands.h"\n#include "Core/Log.h"\n')
        self.write("src/TarvoClient/app/Up.cpp", '#include "account/TarvoWebApi.h"\n#include "config/Settings.h"\n')
        self.write("src/TarvoClient/transfer/Up.cpp", '#include "Harrowmere.h"\n#include "app/Commands.h"\n')
        self.write("src/TarvoClient/Harrowmere.h", "#pragma once\n")
        self.write("src/TarvoClient/account/Up.cpp", '#include "app/Commands.h"\n#include "config/Settings.h"\n')
        self.write("src/TarvoClient/ui/Up.cpp", '#include "frame/MainFrame.h"\n')
        self.write("src/TarvoClient/frame/Up.cpp", '#include "app/Commands.h"\n#include "ui/Dialog.h"\n')
        code, out = self.run_check()
        self.assertEqual(code, 1)
        self.assertIn('src/TarvoClient/Core/Up.cpp:1: #include "config/Settings.h" runs upward', out)
        self.assertIn('src/TarvoClient/Core/Up.cpp:2: #include "../app/Commands.h" runs upward', out)
        self.assertIn('src/TarvoClient/config/Up.cpp:1: #include "app/Commands.h" runs upward', out)
        self.assertIn('src/Ambisync/Up.cpp:1: #include "Core/Log.h" runs upward (sync must not include core)', out)
        self.assertIn('src/TarvoClient/scoreboard/Up.cpp:1: #include "protocol/Packet.h" runs upward', out)
        self.assertIn('src/TarvoClient/protocol/Up.cpp:1: #include "app/Commands.h" runs upward', out)
        self.assertIn('src/Umbrakit/Up.cpp:1: #include "scoreboard/Board.h" runs upward '
                      '(umbrakit must not include scoreboard)', out)
        self.assertIn('src/TarvoClient/FileSystem/Up.cpp:1: #include "app/Commands.h" runs upward '
                      '(filesystem must not include app)', out)
        self.assertIn('src/TarvoClient/app/Up.cpp:1: #include "account/TarvoWebApi.h" runs upward '
                      '(app must not include account)', out)
        self.assertIn('src/TarvoClient/transfer/Up.cpp:1: #include "Harrowmere.h" runs upward '
                      '(transfer must not include program)', out)
        self.assertIn('src/TarvoClient/transfer/Up.cpp:2: #include "app/Commands.h" runs upward '
                      '(transfer must not include app)', out)
        self.assertIn('src/TarvoClient/scoreboard/Up.cpp:2: #include "config/Settings.h" runs upward '
                      '(scoreboard must not include config)', out)
        self.assertIn('src/TarvoClient/account/Up.cpp:1: #include "app/Commands.h" runs upward '
                      '(account must not include app)', out)
        self.assertIn('src/TarvoClient/ui/Up.cpp:1: #include "frame/MainFrame.h" runs upward '
                      '(ui must not include frame)', out)
        self.assertIn('src/TarvoClient/frame/Up.cpp:1: #include "app/Commands.h" runs upward '
                      '(frame must not include app)', out)
        self.assertEqual(out.count("runs upward"), 15)

    def test_subfolders_belong_to_their_subsystem_and_the_push_pipeline_sits_above_the_transfer(self):
        self.write("src/TarvoClient/Core/engine/Up.cpp", '#include "app/Commands.h"\n#include "Core/Log.h"\n')
        self.write("src/TarvoClient/app/Commands.h", "#pragma once\n")
        self.write("src/TarvoClient/FileSystem/Storage.h", "#pragma once\n")
        self.write("src/TarvoClient/protocol/network/Up.cpp", '#include "FileSystem/Storage.h"\n')
        self.write("src/TarvoClient/protocol/Up.cpp", '#include "FileSystem/share/ShareStorage.h"\n')
        self.write("src/TarvoClient/transfer/Delta.cpp", '#include "push/Push.h"\n')
        self.write("src/TarvoClient/transfer/push/Push.h",
                   '#pragma once\n#include "app/Commands.h"\n#include "FileSystem/Storage.h"\n#include "transfer/Delta.h"\n')
        self.write("src/TarvoClient/app/Engine.cpp", '#include "transfer/push/Push.h"\n')
        code, out = self.run_check()
        self.assertEqual(code, 1)
        self.assertIn('src/TarvoClient/Core/engine/Up.cpp:1: #include "app/Commands.h" runs upward '
                      '(core must not include app)', out)
        self.assertIn('src/TarvoClient/protocol/network/Up.cpp:1: #include "FileSystem/Storage.h" runs upward '
                      '(protocol must not include filesystem)', out)
        self.assertIn('src/TarvoClient/protocol/Up.cpp:1: #include "FileSystem/share/ShareStorage.h" runs upward '
                      '(protocol must not include filesystem)', out)
        self.assertIn('src/TarvoClient/transfer/Delta.cpp:1: #include "push/Push.h" runs upward '
                      '(transfer must not include push)', out)
        self.assertIn('src/TarvoClient/transfer/push/Push.h:2: #include "app/Commands.h" runs upward '
                      '(push must not include app)', out)
        self.assertEqual(out.count("runs upward"), 5)

    def test_the_sync_library_keeps_its_tiers(self):
        for relative in ("base/Log.h", "windows/File.h", "db/Records.h", "store/Store.h", "command/Command.h",
                         "Engine.h"):
            self.write("src/Ambisync/" + relative, "#pragma once\n")
        self.write("src/Ambisync/base/Up.cpp", '#include "base/Log.h"\n#include "windows/File.h"\n#include "Engine.h"\n')
        self.write("src/Ambisync/windows/Up.cpp", '#include "../base/Log.h"\n#include "db/Records.h"\n')
        self.write("src/Ambisync/db/Up.cpp", '#include "windows/File.h"\n#include "store/Store.h"\n')
        self.write("src/Ambisync/store/Up.cpp", '#include "db/Records.h"\n#include "command/Command.h"\n')
        self.write("src/Ambisync/command/Up.cpp", '#include "store/Store.h"\n#include "Engine.h"\n')
        self.write("src/Ambisync/Top.cpp", '#include "command/Command.h"\n#include "base/Log.h"\n')
        code, out = self.run_check()
        self.assertEqual(code, 1)
        for finding in ('src/Ambisync/base/Up.cpp:2: #include "windows/File.h" runs upward '
                        '(sync base must not include sync windows)',
                        'src/Ambisync/base/Up.cpp:3: #include "Engine.h" runs upward (sync base must not include sync top)',
                        'src/Ambisync/windows/Up.cpp:2: #include "db/Records.h" runs upward',
                        'src/Ambisync/db/Up.cpp:2: #include "store/Store.h" runs upward',
                        'src/Ambisync/store/Up.cpp:2: #include "command/Command.h" runs upward',
                        'src/Ambisync/command/Up.cpp:2: #include "Engine.h" runs upward'):
            self.assertIn(finding, out)
        self.assertEqual(out.count("runs upward"), 6)

    def test_a_global_class_name_defined_in_two_headers_fails(self):
        self.write("src/TarvoClient/Core/RecordFile.h", "\n".join([
            "#pragma once",
            "class CRawBuffer {",
            " public:",
            "  struct Part { int size; };  // nested: not global",
            "};",
            "class CForward;",
            "enum class Kind { a, b };",
            "namespace tarvo { class CScoped {}; }",
            "template <typename T> class CHolder final : public CBase<T> {};",
            "extern \"C\" { struct SPlain { int x; }; }",
            "inline void f() { struct Local {}; }",
            "#define DECLARE(name) class name {}",
        ]) + "\n")
        self.write("src/TarvoClient/protocol/PacketQueue.h", "\n".join([
            "#pragma once",
            "// class CRawBuffer { } in a comment",
            "class CRawBuffer : public CBlock {",
            "};",
            "struct Part {};",
            "class CForward {};",
            "struct Kind {};",
            "class CScoped {};",
            "class CHolder {};",
            "typedef struct SPlain { int y; } SPlainAlias;",
            "struct Local {};",
            "namespace other { class CRawBuffer {}; }",
        ]) + "\n")
        code, out = self.run_check()
        self.assertEqual(code, 1)
        self.assertIn("src/TarvoClient/protocol/PacketQueue.h:3: class CRawBuffer is defined here and in "
                      "src/TarvoClient/Core/RecordFile.h:2", out)
        self.assertIn("src/TarvoClient/protocol/PacketQueue.h:9: class CHolder is defined here and in "
                      "src/TarvoClient/Core/RecordFile.h:9", out)
        self.assertIn("src/TarvoClient/protocol/PacketQueue.h:10: class SPlain is defined here and in "
                      "src/TarvoClient/Core/RecordFile.h:10", out)
        self.assertEqual(out.count("is defined here and in"), 3)

    def test_the_backup_folder_sits_between_the_protocol_and_the_share_index(self):
        self.write("src/TarvoClient/backup/Up.cpp", '#include "FileSystem/Storage.h"\n#include "protocol/TarvoMessage.h"\n')
        self.write("src/TarvoClient/protocol/Up.cpp", '#include "backup/TarvoBackupConfiguration.h"\n')
        code, out = self.run_check()
        self.assertEqual(code, 1)
        self.assertIn('src/TarvoClient/backup/Up.cpp:1: #include "FileSystem/Storage.h" runs upward '
                      '(backup must not include filesystem)', out)
        self.assertIn('src/TarvoClient/protocol/Up.cpp:1: #include "backup/TarvoBackupConfiguration.h" runs upward '
                      '(protocol must not include backup)', out)
        self.assertEqual(out.count("runs upward"), 2)

    def test_the_user_interface_sits_above_the_lower_tiers_and_only_the_layer_includes_qt(self):
        self.write("src/platform/ui/Windows.cpp", "#include <QWidget>\n#include <QtCore/QTimer>\n")
        self.write("src/TarvoClient/ui/Dialog.cpp", '#include "config/Settings.h"\n#include <QDialog>\n#include <Quux.h>\n')
        self.write("src/TarvoClient/config/Up.cpp", '#include "ui/Dialog.h"\n#include <queue>\n')
        self.write("src/TarvoClient/ui/Dialog.h", "#pragma once\n")
        code, out = self.run_check()
        self.assertEqual(code, 1)
        self.assertIn("src/TarvoClient/ui/Dialog.cpp:2: #include <QDialog> is Qt", out)
        self.assertIn('src/TarvoClient/config/Up.cpp:1: #include "ui/Dialog.h" runs upward (config must not include ui)', out)
        self.assertNotIn("src/platform", out)
        self.assertNotIn("<queue>", out)
        self.assertNotIn("Quux", out)
        self.assertEqual(out.count("is Qt"), 1)

    def test_a_folder_the_table_does_not_know_is_a_finding(self):
        self.write("src/TarvoClient/newroom/Thing.cpp", '#include "Core/Log.h"\n')
        self.write("src/TarvoClient/Core/Uses.cpp", '#include "newroom/Thing.h"\n')
        self.write("src/Extra/Tool.cpp", "int main() { return 0; }\n")
        self.write("src/TarvoClient/ui/setup/Page.cpp", '#include "ui/Dialog.h"\n')
        code, out = self.run_check()
        self.assertEqual(code, 1)
        self.assertIn("src/TarvoClient/newroom/: the folder is in no row of the seam table", out)
        self.assertIn("src/Extra/: the folder is in no row of the seam table", out)
        self.assertEqual(out.count("in no row"), 2, out)
        self.assertNotIn("runs upward", out)
        # A subsystem the table names without a row of what it must not include is a fault of the table.
        sys.path.insert(0, os.path.dirname(SCRIPT))
        import check_layer_seams
        saved = dict(check_layer_seams.FOLDERS)
        check_layer_seams.FOLDERS["TarvoClient/newroom"] = "newroom"
        try:
            findings, _stale = check_layer_seams.check(self.root)
            self.assertIn("subsystem newroom has no row in UPWARD", findings[0])
            self.assertNotIn("newroom/: the folder", "\n".join(findings))
        finally:
            check_layer_seams.FOLDERS.clear()
            check_layer_seams.FOLDERS.update(saved)

    def test_the_sync_host_pictures_and_separate_programs_keep_their_floors(self):
        self.write("src/Ambisync/db/AmbisyncInterface.h", "#pragma once\n")
        self.write("src/Ambisync/store/Store.h", "#pragma once\n")
        self.write("src/TarvoClient/synchost/AmbisyncEngine.h",
                   '#pragma once\n#include "db/AmbisyncInterface.h"\n#include "Core/Log.h"\n')
        self.write("src/TarvoClient/synchost/Host.cpp", '#include "app/Commands.h"\n#include "ui/Dialog.h"\n'
                   '#include "desktop/ItemStatusRecord.h"\n#include "store/Store.h"\n')
        self.write("src/TarvoClient/Core/Up.cpp", '#include "synchost/AmbisyncEngine.h"\n#include "pictures/Pictures.h"\n')
        self.write("src/TarvoClient/pictures/Pictures.h", '#pragma once\n#include "config/Settings.h"\n')
        self.write("src/TarvoClient/config/Pictured.cpp", '#include "pictures/Pictures.h"\n')
        self.write("src/TarvoClient/desktop/Status.cpp", '#include "synchost/AmbisyncEngine.h"\n')
        self.write("src/TarvoClient/ui/sync/Up.cpp", '#include "app/Commands.h"\n#include "synchost/AmbisyncEngine.h"\n')
        self.write("src/TarvoBrand/Brand.cpp", '#include "pictures/Pictures.h"\n#include "Core/Log.h"\n')
        self.write("src/Shellbounce/Restart.cpp", '#include "Core/Log.h"\n')
        self.write("src/TarvoClient/app/Shell.cpp", '#include "../../Shellbounce/Restart.h"\n')
        self.write("src/Shellbounce/Restart.h", "#pragma once\n")
        code, out = self.run_check()
        self.assertEqual(code, 1)
        for finding in (
                'src/TarvoClient/synchost/Host.cpp:1: #include "app/Commands.h" runs upward (synchost must not include app)',
                'src/TarvoClient/synchost/Host.cpp:2: #include "ui/Dialog.h" runs upward (synchost must not include ui)',
                'src/TarvoClient/synchost/Host.cpp:3: #include "desktop/ItemStatusRecord.h" runs upward '
                '(synchost must not include desktop)',
                'src/TarvoClient/synchost/Host.cpp:4: #include "store/Store.h" runs upward (synchost must not include sync)',
                'src/TarvoClient/Core/Up.cpp:1: #include "synchost/AmbisyncEngine.h" runs upward '
                '(core must not include synchost)',
                'src/TarvoClient/Core/Up.cpp:2: #include "pictures/Pictures.h" runs upward (core must not include pictures)',
                'src/TarvoClient/pictures/Pictures.h:2: #include "config/Settings.h" runs upward '
                '(pictures must not include config)',
                'src/TarvoClient/ui/sync/Up.cpp:1: #include "app/Commands.h" runs upward (ui must not include app)',
                'src/TarvoBrand/Brand.cpp:2: #include "Core/Log.h" runs upward (brand must not include core)',
                'src/Shellbounce/Restart.cpp:1: #include "Core/Log.h" runs upward (shellbounce must not include core)',
                'src/TarvoClient/app/Shell.cpp:1: #include "../../Shellbounce/Restart.h" runs upward '
                '(app must not include shellbounce)'):
            self.assertIn(finding, out)
        self.assertEqual(out.count("runs upward"), 11, out)

    def test_the_web_api_stands_on_config_and_the_pipes_know_no_share_index(self):
        self.write("src/TarvoClient/account/TarvoWebApi.cpp",
                   '#include "config/Settings.h"\n#include "scoreboard/Board.h"\n#include "Core/Log.h"\n'
                   '#include "pipes/NamedPipe.h"\n#include "backup/BackupSet.h"\n#include "protocol/TarvoMessage.h"\n')
        self.write("src/TarvoClient/ui/setup/Wizard.cpp", '#include "account/TarvoWebApi.h"\n')
        self.write("src/TarvoClient/pipes/Up.cpp", '#include "FileSystem/Storage.h"\n')
        code, out = self.run_check()
        self.assertEqual(code, 1)
        for finding in (
                'src/TarvoClient/account/TarvoWebApi.cpp:4: #include "pipes/NamedPipe.h" runs upward '
                '(account must not include pipes)',
                'src/TarvoClient/account/TarvoWebApi.cpp:5: #include "backup/BackupSet.h" runs upward '
                '(account must not include backup)',
                'src/TarvoClient/account/TarvoWebApi.cpp:6: #include "protocol/TarvoMessage.h" runs upward '
                '(account must not include protocol)',
                'src/TarvoClient/pipes/Up.cpp:1: #include "FileSystem/Storage.h" runs upward '
                '(pipes must not include filesystem)'):
            self.assertIn(finding, out)
        self.assertEqual(out.count("runs upward"), 4, out)

    def test_a_listed_exception_lets_only_its_own_call_through(self):
        sys.path.insert(0, os.path.dirname(SCRIPT))
        import check_layer_seams
        self.write("src/TarvoClient/Core/Gap.cpp", "void f() { statvfs(p, &v); }\n")
        saved = check_layer_seams.EXCEPTIONS
        check_layer_seams.EXCEPTIONS = [("src/TarvoClient/Core/Gap.cpp", "statvfs", "TEMPORARY: being moved")]
        try:
            self.assertEqual(check_layer_seams.check(self.root), ([], []))
            self.write("src/TarvoClient/Core/Gap.cpp", "void f() { statvfs(p, &v); getenv(\"X\"); }\n")
            findings, stale = check_layer_seams.check(self.root)
            self.assertEqual(len(findings), 1)
            self.assertIn("Gap.cpp:1: getenv()", findings[0])
            self.write("src/TarvoClient/Core/Gap.cpp", "void f() {}\n")
            self.assertEqual(check_layer_seams.check(self.root)[1], check_layer_seams.EXCEPTIONS)
        finally:
            check_layer_seams.EXCEPTIONS = saved

if __name__ == "__main__":
    unittest.main()
