#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "ForkedChild.h"
#include "Sandbox.h"
#include "StepTrials.h"
#include "wincrypt.h"

namespace {

using tarvo::test::SandboxTest;

class DpapiTest : public SandboxTest {
 protected:
  std::string Protect(const std::string& text, const char* entropy, DWORD flags, const wchar_t* description = L"Authorization") {
    DATA_BLOB in{static_cast<DWORD>(text.size()), reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
    DATA_BLOB extra{static_cast<DWORD>(std::strlen(entropy)), reinterpret_cast<BYTE*>(const_cast<char*>(entropy))};
    DATA_BLOB out{0, nullptr};
    EXPECT_TRUE(CryptProtectData(&in, description, &extra, nullptr, nullptr, flags, &out)) << GetLastError();
    std::string blob(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return blob;
  }
  // The text, or "<error N>".
  std::string Unprotect(const std::string& blob, const char* entropy, DWORD flags, std::wstring* description = nullptr) {
    DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
    DATA_BLOB extra{static_cast<DWORD>(std::strlen(entropy)), reinterpret_cast<BYTE*>(const_cast<char*>(entropy))};
    DATA_BLOB out{0, nullptr};
    LPWSTR descr = nullptr;
    if (!CryptUnprotectData(&in, description ? &descr : nullptr, &extra, nullptr, nullptr, flags, &out))
      return "<error " + std::to_string(GetLastError()) + ">";
    std::string text(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    if (description) {
      *description = descr;
      LocalFree(descr);
    }
    return text;
  }
  std::string UserKeyFile() {
    for (auto& entry : std::filesystem::recursive_directory_iterator(Box().Root() + "/state/users"))
      if (entry.path().filename() == "dpapi.key") return entry.path().string();
    return std::string();
  }
};

TEST_F(DpapiTest, BothScopesRoundTripWithTheirDescription) {
  std::string user = Protect("s\xc3\xa9" "cret", "CopperFieldStones", 0);
  std::wstring description;
  EXPECT_EQ(Unprotect(user, "CopperFieldStones", 0, &description), "s\xc3\xa9" "cret");
  EXPECT_EQ(description, L"Authorization");
  EXPECT_EQ(user.find("cret"), std::string::npos) << "no clear text in the blob";
  EXPECT_EQ(user.substr(0, 4), "TDP1");

  std::string machine = Protect("machine secret", "e", CRYPTPROTECT_LOCAL_MACHINE);
  EXPECT_EQ(Unprotect(machine, "e", CRYPTPROTECT_LOCAL_MACHINE), "machine secret");
  // Each call opens only blobs of the scope it names.
  EXPECT_EQ(Unprotect(machine, "e", 0), "<error 13>");
  EXPECT_EQ(Unprotect(user, "CopperFieldStones", CRYPTPROTECT_LOCAL_MACHINE), "<error 13>");
  EXPECT_EQ(Protect("", "e", 0).size(), Protect("x", "e", 0).size() - 1) << "empty data is allowed";

  struct stat st {};
  ASSERT_EQ(stat(UserKeyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((Box().Root() + "/state/machine/dpapi.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the machine's key is root's alone";
}

TEST_F(DpapiTest, WrongEntropyTamperingAndAnotherKeyFail) {
  std::string blob = Protect("secret", "CopperFieldStones", 0);
  EXPECT_EQ(Unprotect(blob, "OtherStones", 0), "<error 13>");
  for (size_t at : {size_t{4}, size_t{9}, blob.size() / 2, blob.size() - 1}) {
    std::string flipped = blob;
    flipped[at] = static_cast<char>(flipped[at] ^ 1);
    EXPECT_EQ(Unprotect(flipped, "CopperFieldStones", 0), "<error 13>") << at;
  }
  EXPECT_EQ(Unprotect(blob.substr(0, 20), "CopperFieldStones", 0), "<error 13>");
  // Another user's key (and no copy of this one): the blob cannot be opened.
  std::filesystem::remove(UserKeyFile() + ".backup");
  std::ofstream(UserKeyFile(), std::ios::binary | std::ios::trunc) << std::string(32, 'k');
  EXPECT_EQ(Unprotect(blob, "CopperFieldStones", 0), "<error 13>");
}

// A damaged key file (empty, cut short, too long, of the right length with other bytes, or a folder in its
// place), or none at all, is replaced by its verified copy: the old key's blobs still open; a damaged file
// is kept under another name, and standard error says so.
TEST_F(DpapiTest, ALostOrDamagedKeyFileGetsItsVerifiedCopy) {
  struct Case {
    const char* name;
    const char* bytes;  // the key file's new content; null: a folder takes its place
    bool missing;
  } cases[] = {{"empty", "", false},
               {"cut short", "0123456789abcdef", false},
               {"too long", "0123456789abcdef0123456789abcdef!", false},
               {"zeroed", "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", false},
               {"folder", nullptr, false},
               {"missing", "", true}};
  std::string old = Protect("old secret", "e", 0);
  const std::string keyFile = UserKeyFile();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(keyFile);
    const size_t size = !c.bytes ? 0 : std::string(c.name) == "zeroed" ? 32 : std::strlen(c.bytes);
    const std::string bytes = c.bytes ? std::string(c.bytes, size) : "";
    if (c.bytes && !c.missing)
      std::ofstream(keyFile, std::ios::binary) << bytes;
    else if (!c.missing)
      std::filesystem::create_directories(keyFile + "/inside");

    testing::internal::CaptureStderr();
    EXPECT_EQ(Unprotect(old, "e", 0), "old secret");
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Unprotect(Protect("new secret", "e", 0), "e", 0), "new secret");
    if (c.missing)
      EXPECT_NE(said.find("the key file " + keyFile + " was missing; its verified copy is used"), std::string::npos)
          << said;
    else
      EXPECT_NE(said.find("set aside as " + keyFile + ".damaged-"), std::string::npos) << said;

    std::vector<std::string> aside;
    for (auto& entry : std::filesystem::directory_iterator(std::filesystem::path(keyFile).parent_path()))
      if (entry.path().filename().string().rfind("dpapi.key.damaged-", 0) == 0) aside.push_back(entry.path().string());
    ASSERT_EQ(aside.size(), c.missing ? 0u : 1u);
    if (c.bytes && !c.missing) {
      std::ifstream kept(aside[0], std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), bytes);
    } else if (!c.missing) {
      EXPECT_TRUE(std::filesystem::exists(aside[0] + "/inside"));
    }
    if (!aside.empty()) std::filesystem::remove_all(aside[0]);
    struct stat st {};
    ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((keyFile + ".backup").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the copy is its owner's alone";
  }
}

// With its copy damaged or gone as well, a damaged key file is set aside under another name and a new key
// (with a new copy) is made: new blobs can be made and opened, the old key's blobs give 13. A key file
// without a copy (made before copies were kept) gets one.
TEST_F(DpapiTest, ADamagedKeyFileWithoutACopyIsSetAsideAndANewKeyIsMade) {
  std::string old = Protect("old secret", "e", 0);
  const std::string keyFile = UserKeyFile();
  std::ofstream(keyFile + ".backup", std::ios::binary | std::ios::trunc) << "damaged copy";
  std::ofstream(keyFile, std::ios::binary | std::ios::trunc) << "cut short";
  testing::internal::CaptureStderr();
  std::string fresh = Protect("new secret", "e", 0);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Unprotect(fresh, "e", 0), "new secret");
  EXPECT_EQ(Unprotect(old, "e", 0), "<error 13>");
  EXPECT_NE(said.find("no verified copy of it reads; set aside as " + keyFile + ".damaged-"), std::string::npos)
      << said;

  // The new key's copy stands in for it.
  std::filesystem::remove(keyFile);
  EXPECT_EQ(Unprotect(fresh, "e", 0), "new secret");
  // A key without a copy gets one at its next use.
  std::filesystem::remove(keyFile + ".backup");
  EXPECT_EQ(Unprotect(fresh, "e", 0), "new secret");
  std::filesystem::remove(keyFile);
  EXPECT_EQ(Unprotect(fresh, "e", 0), "new secret");
}

// A use of the key that mends its file, killed before any of its write-type steps or failing at them (a
// full disk from one step on, an I/O error at one step): the old key's blobs still open at the next use,
// also when the key file is then lost again (the copy holds the key).
TEST_F(DpapiTest, AKeyMendedAtAnyStepCutShortLosesNothing) {
  const std::string old = Protect("old secret", "e", 0);
  const std::string keyFile = UserKeyFile();
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string key = bytes(keyFile);
  const std::string copy = bytes(keyFile + ".backup");
  for (const char* how : {"cut short", "zeroed", "missing", "copy missing"}) {
    SCOPED_TRACE(how);
    const tarvo::test::StepTrialSummary summary = tarvo::test::RunStepTrials(
        "*/dpapi.key*",
        [&] {
          for (auto& entry : std::filesystem::directory_iterator(std::filesystem::path(keyFile).parent_path()))
            if (entry.path().filename().string().rfind("dpapi.key", 0) == 0) std::filesystem::remove_all(entry.path());
          const std::string how_(how);
          if (how_ != "missing") {
            std::ofstream(keyFile, std::ios::binary)
                << (how_ == "cut short" ? key.substr(0, 16) : how_ == "zeroed" ? std::string(32, '\0') : key);
            chmod(keyFile.c_str(), 0600);
          }
          if (how_ != "copy missing") {
            std::ofstream(keyFile + ".backup", std::ios::binary) << copy;
            chmod((keyFile + ".backup").c_str(), 0600);
          }
        },
        [&] { Unprotect(Protect("during", "e", 0), "e", 0); },
        [&](const tarvo::test::StepTrial&) {
          testing::internal::CaptureStderr();
          const bool opens = Unprotect(old, "e", 0) == "old secret";
          std::filesystem::remove_all(keyFile);
          const bool copyHolds = Unprotect(old, "e", 0) == "old secret";
          testing::internal::GetCapturedStderr();
          EXPECT_TRUE(opens);
          EXPECT_TRUE(copyHolds) << "the copy holds the key";
          return opens && copyHolds;
        });
    EXPECT_EQ(summary.losses, 0) << summary.Text();
    EXPECT_GE(summary.trials, 9) << summary.Text();
    std::printf("data-protection key (%s): %s\n", how, summary.Text().c_str());
  }
}

// Another local user (nobody) reads neither scope's key: the machine's key is root's alone, made so and
// tightened when an earlier version left it readable (0644).
TEST_F(DpapiTest, NoOtherUserReadsAKeyFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  const std::string machineKey = Box().Root() + "/state/machine/dpapi.key";
  std::string blob = Protect("proxy password", "e", CRYPTPROTECT_LOCAL_MACHINE);
  Protect("password", "e", 0);
  struct stat st {};
  ASSERT_EQ(stat(machineKey.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  chmod(machineKey.c_str(), 0644);  // as an earlier version made it
  EXPECT_EQ(Unprotect(blob, "e", CRYPTPROTECT_LOCAL_MACHINE), "proxy password");
  ASSERT_EQ(stat(machineKey.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "tightened, and the old key still opens its blobs";

  const std::string userKey = UserKeyFile();
  tarvo::test::ForkedChild other([&](char command) {
    if (command != 'r') return '?';
    if (setgid(65534) != 0 || setuid(65534) != 0) return 'S';
    char byte;
    for (const std::string& path : {machineKey, userKey}) {
      int fd = open(path.c_str(), O_RDONLY);
      if (fd >= 0 && read(fd, &byte, 1) == 1) return 'R';
      if (fd >= 0) close(fd);
    }
    return 'N';
  });
  ASSERT_TRUE(other.Started());
  EXPECT_EQ(other.Send('r'), 'N');
}

// A link where the key file should be (to nowhere, or to a file elsewhere) is set aside and replaced
// by a key file of its own; nothing is written through it.
TEST_F(DpapiTest, ALinkInTheKeyFilesPlaceIsReplaced) {
  namespace fs = std::filesystem;
  const std::string machineFolder = Box().Root() + "/state/machine";
  fs::create_directories(machineFolder);
  const std::string elsewhere = Box().Root() + "/elsewhere.key";
  std::ofstream(elsewhere, std::ios::binary) << "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* name;
    std::string target;
  } cases[] = {{"dangling", Box().Root() + "/nowhere"}, {"to a file", elsewhere}};
  for (const Case& c : cases) {
    fs::remove(machineFolder + "/dpapi.key");
    fs::create_symlink(c.target, machineFolder + "/dpapi.key");
    testing::internal::CaptureStderr();
    std::string blob = Protect("secret", "e", CRYPTPROTECT_LOCAL_MACHINE);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Unprotect(blob, "e", CRYPTPROTECT_LOCAL_MACHINE), "secret") << c.name;
    EXPECT_FALSE(fs::is_symlink(machineFolder + "/dpapi.key")) << c.name;
    EXPECT_FALSE(fs::exists(Box().Root() + "/nowhere")) << c.name;
    std::ifstream kept(elsewhere, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "0123456789abcdef0123456789abcdef") << c.name;
  }
}

// A state folder that another user owns, or that others may write, is not where keys go: refused when
// its parent is not the caller's either, made afresh when it is.
TEST_F(DpapiTest, AStateFolderOfAnotherUserIsNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  namespace fs = std::filesystem;
  const std::string state = Box().Root() + "/state";
  const std::string machineFolder = state + "/machine";
  fs::create_directories(machineFolder);
  ASSERT_EQ(chown(machineFolder.c_str(), 65534, 65534), 0);
  chmod(machineFolder.c_str(), 0777);
  DATA_BLOB in{1, reinterpret_cast<BYTE*>(const_cast<char*>("x"))};
  DATA_BLOB out{0, nullptr};
  chmod(state.c_str(), 0777);  // the parent may be changed by others too: nothing to be done
  testing::internal::CaptureStderr();
  EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE, &out));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("the folder " + machineFolder + " is not owned by uid 0"), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(machineFolder + "/dpapi.key"));

  chmod(state.c_str(), 0755);  // the parent is the caller's: the folder is set aside and made afresh
  testing::internal::CaptureStderr();
  std::string blob = Protect("secret", "e", CRYPTPROTECT_LOCAL_MACHINE);
  said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("set aside as " + machineFolder + ".untrusted-"), std::string::npos) << said;
  EXPECT_EQ(Unprotect(blob, "e", CRYPTPROTECT_LOCAL_MACHINE), "secret");
  struct stat st {};
  ASSERT_EQ(lstat(machineFolder.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 022, 0u);
}

}  // namespace
