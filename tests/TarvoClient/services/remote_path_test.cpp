// The one path policy of the server's paths, as a table: absolute and canonical forms only, links
// resolved before the share check, remote access for any-file reads and for changes, never a volume
// root changed, and long paths kept whole.
#include <gtest/gtest.h>

#include <unistd.h>

#include "ServicesTestSupport.h"
#include "services/RemoteAccess.h"

namespace tarvo::test {
namespace {

class RemotePathTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    WriteFileBytes("Docs\\a.txt", "a");
    WriteFileBytes("Other\\b.txt", "b");
    // A link in the share that leads out of it.
    ASSERT_EQ(symlink(Posix("Other").c_str(), Posix("Docs\\out").c_str()), 0);
  }
};

TEST_F(RemotePathTest, PathsAreMadeCanonicalAndCheckedBeforeUse) {
  using U = RemotePathUse;
  const std::wstring deep = L"C:\\Docs\\" + std::wstring(120, L'd') + L"\\" + std::wstring(150, L'f') + L".txt";
  WriteFileBytes(_W2S(deep.substr(3)), "deep");
  struct Case {
    std::wstring path;
    U use;
    RemotePath::Verdict verdict;
    std::wstring result;  // the path when allowed or missing, else the error text
  } cases[] = {
      {L"C:\\Docs\\a.txt", U::kSharedRead, RemotePath::kAllowed, L"C:\\Docs\\a.txt"},
      {L"c:\\DOCS\\A.TXT", U::kSharedRead, RemotePath::kAllowed, L"c:\\DOCS\\A.TXT"},  // the server's spelling kept
      {L"C:/Docs//a.txt", U::kSharedRead, RemotePath::kAllowed, L"C:\\Docs\\a.txt"},
      {L"\\\\?\\C:\\Docs\\a.txt", U::kSharedRead, RemotePath::kAllowed, L"C:\\Docs\\a.txt"},
      {deep, U::kSharedRead, RemotePath::kAllowed, deep},  // longer than 261: not cut
      {L"C:\\Docs\\none.txt", U::kSharedRead, RemotePath::kMissing, L"C:\\Docs\\none.txt"},
      {L"", U::kSharedRead, RemotePath::kMissing, L""},
      {L"C:\\Other\\b.txt", U::kSharedRead, RemotePath::kRefused, L"FILE_NOT_SHARED"},
      // Through the link: what would be read is outside the share.
      {L"C:\\Docs\\out\\b.txt", U::kSharedRead, RemotePath::kRefused, L"FILE_NOT_SHARED"},
      {L"C:\\Docs\\..\\Other\\b.txt", U::kSharedRead, RemotePath::kRefused,
       L"INVALID_REQUEST;path is not canonical: \"C:\\Docs\\..\\Other\\b.txt\""},
      {L"C:\\Docs\\.\\a.txt", U::kSharedRead, RemotePath::kRefused,
       L"INVALID_REQUEST;path is not canonical: \"C:\\Docs\\.\\a.txt\""},
      {L"C:\\Docs\\a.txt:secret", U::kSharedRead, RemotePath::kRefused,
       L"INVALID_REQUEST;path is not canonical: \"C:\\Docs\\a.txt:secret\""},
      {L"C:\\Docs\\a.txt.", U::kSharedRead, RemotePath::kRefused,
       L"INVALID_REQUEST;path is not canonical: \"C:\\Docs\\a.txt.\""},
      {L"C:\\Docs\\*.txt", U::kSharedRead, RemotePath::kRefused,
       L"INVALID_REQUEST;path is not canonical: \"C:\\Docs\\*.txt\""},
      {L"Docs\\a.txt", U::kSharedRead, RemotePath::kRefused, L"INVALID_REQUEST;path is not absolute: \"Docs\\a.txt\""},
      {L"\\Docs\\a.txt", U::kSharedRead, RemotePath::kRefused, L"INVALID_REQUEST;path is not absolute: \"\\Docs\\a.txt\""},
      {L"C:Docs\\a.txt", U::kSharedRead, RemotePath::kRefused,
       L"INVALID_REQUEST;path is relative to a drive's current folder: \"C:Docs\\a.txt\""},
      {L"\\\\.\\C:\\Docs\\a.txt", U::kSharedRead, RemotePath::kRefused,
       L"INVALID_REQUEST;path names no share: \"\\\\.\\C:\\Docs\\a.txt\""},
      {L"C:\\Other\\b.txt", U::kAnyRead, RemotePath::kAllowed, L"C:\\Other\\b.txt"},
      {L"C:\\Docs\\out\\b.txt", U::kAnyRead, RemotePath::kAllowed, L"C:\\Other\\b.txt"},
      {L"C:\\Docs\\..\\Other\\b.txt", U::kAnyRead, RemotePath::kRefused,
       L"INVALID_REQUEST;path is not canonical: \"C:\\Docs\\..\\Other\\b.txt\""},
      // A change acts on the item itself, with the folders leading to it resolved.
      {L"C:\\Docs\\out", U::kChange, RemotePath::kAllowed, L"C:\\Docs\\out"},
      {L"C:\\Docs\\out\\new\\c.txt", U::kChange, RemotePath::kAllowed, L"C:\\Other\\new\\c.txt"},
      {L"C:\\Docs\\missing\\c.txt", U::kChange, RemotePath::kAllowed, L"C:\\Docs\\missing\\c.txt"},
      {L"C:\\", U::kChange, RemotePath::kRefused, L"PERMISSION_NOT_ALLOWED;a volume root is never changed"},
      {L"C:", U::kChange, RemotePath::kRefused, L"PERMISSION_NOT_ALLOWED;a volume root is never changed"},
      {L"C:\\Docs\\..", U::kChange, RemotePath::kRefused, L"INVALID_REQUEST;path is not canonical: \"C:\\Docs\\..\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(_W2S(c.path));
    const RemotePath checked = CheckRemotePath(c.path, c.use);
    EXPECT_EQ(checked.verdict, c.verdict);
    EXPECT_EQ(c.verdict == RemotePath::kRefused ? checked.error : checked.path, c.result);
    if (c.verdict == RemotePath::kMissing) {
      EXPECT_EQ(checked.error, L"FILE_NOT_FOUND");
    }
  }
}

TEST_F(RemotePathTest, WithoutRemoteAccessOnlySharedReadsPass) {
  struct Setting {
    bool setting;
    wchar_t feature;  // the state of the feature switch 'R'
  } settings[] = {{false, L'1'}, {true, L'0'}};
  for (const Setting& s : settings) {
    SetRemoteAccess(s.setting);
    m_features.SetFeature(L'R', s.feature);
    EXPECT_FALSE(IsRemoteAccessEnabled());
    EXPECT_EQ(CheckRemotePath(L"C:\\Other\\b.txt", RemotePathUse::kAnyRead).error, L"DISABLED");
    // Refused before anything else, even a path that is not one.
    EXPECT_EQ(CheckRemotePath(L"..\\x", RemotePathUse::kChange).error, L"DISABLED");
    EXPECT_EQ(CheckRemotePath(L"C:\\Docs\\a.txt", RemotePathUse::kSharedRead).verdict, RemotePath::kAllowed);
  }
  SetRemoteAccess(true);
  m_features.SetFeature(L'R', L'1');
  EXPECT_TRUE(IsRemoteAccessEnabled());
}

}  // namespace
}  // namespace tarvo::test
