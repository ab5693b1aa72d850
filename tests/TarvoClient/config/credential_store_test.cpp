/*
 * Checks where the credential store keeps a client id and an authorization key, and how it moves
 * older forms of the key to a protected one. The values lie in a registry key below the agent's,
 * named by host and user. Reading is more than a lookup: it may protect a plain key or rewrite a
 * machine-scope one, so the tests prepare the registry, read through the store and then inspect
 * the raw values. Faults are injected to show that a failed write or protection loses nothing.
 */
#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "Core/ByteBuffer.h"
#include "Core/PlatformSupport.h"
#include "Core/RegistryKey.h"
#include "config/CredentialStore.h"
#include "config/SecureEncryption.h"
#include "wincrypt.h"

namespace {

using tarvo::test::ConfigTest;

class CredentialStoreTest : public ConfigTest {
 protected:
  RegistryLocation Agent() const { return RegistryLocation(2, L"SOFTWARE\\Brook\\Sync Agent", false); }
  RegistryLocation StoreKey() const { return RegistryLocation(2, L"SOFTWARE\\Brook\\Sync Agent\\h\\u", false); }
  // Each call returns a new store, so an answer can only come from the registry and not from
  // something an earlier object remembered.
  CCredentialStore Store() const { return CCredentialStore(Agent(), L"h", L"u"); }
  // The names are listed instead of the value being read, so this works for text and binary values
  // alike.
  bool HasValue(const wchar_t* name) {
    CRegistryKey key(StoreKey());
    std::map<std::wstring, DWORD> values;
    key.EnumValues(values);
    return values.count(name) != 0;
  }
  void WritePlain(const std::wstring& key) { PlatformSupport::m_pSingleton->WriteString(StoreKey(), L"Authorization", key); }
  CByteBuffer Blob() {
    CByteBuffer blob;
    PlatformSupport::m_pSingleton->ReadBinary(StoreKey(), L"~Authorization", blob);
    return blob;
  }
  // Makes the user's key file unreadable, so protection fails.
  // The user's key cannot be used: protecting fails with access denied (a damaged key file would be
  // replaced by a new key instead).
  void BreakUserKey() { platform::test::InjectFault("*/users/*/dpapi.key", "CryptProtectData", ERROR_ACCESS_DENIED); }
};

TEST_F(CredentialStoreTest, KeyLayoutAndClientId) {
  EXPECT_EQ(Store().StoreLocation().path, L"SOFTWARE\\Brook\\Sync Agent\\h\\u");
  EXPECT_EQ(Store().GetClientId(), L"");
  Store().SetClientId(L"4711");
  EXPECT_EQ(Store().GetClientId(), L"4711");
  CRegistryKey key(StoreKey());
  std::wstring id;
  EXPECT_TRUE(key.GetValue(id, L"Client Id"));
  EXPECT_EQ(id, L"4711");
}

// The id is saved at every answer to a ping: the stored one is not written again (with the registry's
// writes failing, saving it again still succeeds), a new one is.
TEST_F(CredentialStoreTest, TheStoredClientIdIsNotWrittenAgain) {
  ASSERT_TRUE(Store().SetClientId(L"4711"));
  platform::test::InjectFault("*/registry.db*", "RegSetValueExW", ERROR_DISK_FULL);
  EXPECT_TRUE(Store().SetClientId(L"4711"));
  EXPECT_FALSE(Store().SetClientId(L"4712"));
  platform::test::ClearFaults();
  // The refused write must leave the old id in place, and once the fault is cleared the same new
  // id can be saved.
  EXPECT_EQ(Store().GetClientId(), L"4711");
  EXPECT_TRUE(Store().SetClientId(L"4712"));
  EXPECT_EQ(Store().GetClientId(), L"4712");
}

TEST_F(CredentialStoreTest, KeyIsStoredOnlyProtectedAndReadsBackWhole) {
  // The letters outside ASCII show that the key survives the way through UTF-8 and back. The
  // search below therefore looks for the UTF-8 bytes of its beginning.
  const std::wstring secret = L"k\u00e9y-\u65e5\u672c";
  EXPECT_TRUE(Store().SetAuthorization(secret));
  EXPECT_FALSE(HasValue(L"Authorization"));
  CByteBuffer blob = Blob();
  ASSERT_GT(blob.length, 0u);
  std::string bytes(reinterpret_cast<char*>(blob.data), blob.length);
  EXPECT_EQ(bytes.find("k\xc3\xa9y"), std::string::npos) << "no clear text stored";
  EXPECT_EQ(Store().GetAuthorization(), secret);
  Store().DeleteAuthorization();
  EXPECT_EQ(Store().GetAuthorization(), L"");
  Store().DeleteAuthorization();  // nothing left: nothing happens
}

TEST_F(CredentialStoreTest, PlainKeyIsMigratedOnce) {
  WritePlain(L"plain-key");
  // Reading does the migration: it returns the key, stores it protected and removes the plain
  // value. The second read then has only the protected value to answer from.
  EXPECT_EQ(Store().GetAuthorization(), L"plain-key");
  EXPECT_FALSE(HasValue(L"Authorization"));
  EXPECT_TRUE(HasValue(L"~Authorization"));
  EXPECT_EQ(Store().GetAuthorization(), L"plain-key");
}

TEST_F(CredentialStoreTest, PlainKeyStaysWhenProtectionFails) {
  Store().SetClientId(L"1");  // makes the user's state folder
  Store().SetAuthorization(L"x");
  // The delete matters for the end of the test, which expects no protected value; one left from
  // the line before would also win over the plain key.
  Store().DeleteAuthorization();
  BreakUserKey();
  WritePlain(L"plain-key");
  // The key is still returned when it cannot be protected, and the plain value has to stay because
  // it is then the only copy.
  EXPECT_EQ(Store().GetAuthorization(), L"plain-key");
  EXPECT_TRUE(HasValue(L"Authorization"));
  EXPECT_FALSE(HasValue(L"~Authorization"));
  EXPECT_TRUE(Logged("CSE Encryption failed: "));
}

TEST_F(CredentialStoreTest, ProtectedValueWinsOverPlain) {
  Store().SetAuthorization(L"protected");
  WritePlain(L"plain");
  EXPECT_EQ(Store().GetAuthorization(), L"protected");
  EXPECT_TRUE(HasValue(L"Authorization")) << "the plain value stays until it is deleted";
  Store().DeleteAuthorization();
  EXPECT_FALSE(HasValue(L"Authorization"));
  EXPECT_FALSE(HasValue(L"~Authorization"));
}

TEST_F(CredentialStoreTest, MachineScopeBlobIsUpgradedToUserScope) {
  std::string key = "machine-key";
  std::string entropy = CredentialEntropy();
  DATA_BLOB in{static_cast<DWORD>(key.size()), reinterpret_cast<BYTE*>(key.data())};
  DATA_BLOB extra{static_cast<DWORD>(entropy.size()), reinterpret_cast<BYTE*>(entropy.data())};
  DATA_BLOB out{0, nullptr};
  // The blob is built directly with the system call, since the machine flag is what sets it apart
  // from what the store writes. Name and entropy match the store's, so the store can open it.
  ASSERT_TRUE(CryptProtectData(&in, L"Authorization", &extra, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE, &out));
  CByteBuffer blob;
  blob.Append(out.pbData, out.cbData);
  // The system allocated this buffer and the caller must free it with LocalFree, but only after
  // Append has read the bytes.
  LocalFree(out.pbData);
  PlatformSupport::m_pSingleton->WriteBinary(StoreKey(), L"~Authorization", blob);

  EXPECT_EQ(Store().GetAuthorization(), L"machine-key");
  // The second read finds the rewritten value, so the upgrade is logged once and not twice.
  EXPECT_EQ(Store().GetAuthorization(), L"machine-key");
  EXPECT_EQ(CountLogged("CCC upgrading credentials to machine-level encryption"), 1u);
  CByteBuffer rewritten = Blob();
  std::wstring text;
  // This starts as true so that the false checked below must have been set by UnprotectText.
  bool machine = true;
  EXPECT_TRUE(UnprotectText(rewritten, text, machine, entropy));
  EXPECT_FALSE(machine) << "stored again in user scope";
}

TEST_F(CredentialStoreTest, OtherEntropyFailsCleanly) {
  CByteBuffer blob;
  ASSERT_TRUE(ProtectText(L"Authorization", L"secret", blob, "OtherStonesAtAll"));
  PlatformSupport::m_pSingleton->WriteBinary(StoreKey(), L"~Authorization", blob);
  // A value that cannot be opened reads as empty, the same answer as no key at all. The logged 13
  // is the Windows code for invalid data.
  EXPECT_EQ(Store().GetAuthorization(), L"");
  EXPECT_TRUE(Logged("CSE Unencryption failed: 13"));
  EXPECT_TRUE(HasValue(L"~Authorization")) << "the protected value stays";
}

TEST_F(CredentialStoreTest, EmptyKeyReportsTheCheckAndStillProtects) {
  CByteBuffer blob;
  // The check on the empty text only logs and protection goes on. The blob still has a length,
  // because it carries more than the text itself.
  EXPECT_TRUE(ProtectText(L"Authorization", L"", blob, CredentialEntropy()));
  EXPECT_TRUE(Logged("Check Failed: \"utf8DataIn.length() > 0\" @SecureEncryption:10"));
  EXPECT_GT(blob.length, 0u);
}

}  // namespace
