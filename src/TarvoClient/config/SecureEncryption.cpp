/*
 * Encrypts text into a byte buffer and back with the Windows data protection functions. Both
 * directions convert between wide text and a byte string and pass the caller's entropy along,
 * which must be the same for decryption to succeed. Failures are logged with the system error code
 * and returned as false.
 */
#include "config/SecureEncryption.h"

#include <cstring>
#include <vector>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "wincrypt.h"

#ifndef TARVO_CREDENTIAL_ENTROPY
// Used unless the build defines its own value; data protected under one value cannot be read under
// another.
#define TARVO_CREDENTIAL_ENTROPY "CopperFieldStones"
#endif

namespace {

constexpr size_t kEntropyCapacity = 1024;

// The entropy's bytes without terminator, at most 1,024 of them.
struct EntropyBlob {
  // The blob points into this object's own vector, so a copied EntropyBlob would still refer to
  // the source's bytes.
  explicit EntropyBlob(const std::string& entropy) : bytes(kEntropyCapacity, 0) {
    size_t n = entropy.size() < kEntropyCapacity ? entropy.size() : kEntropyCapacity;
    std::memcpy(bytes.data(), entropy.data(), n);
    blob.cbData = static_cast<DWORD>(n);
    blob.pbData = bytes.data();
  }
  std::vector<BYTE> bytes;
  DATA_BLOB blob;
};

void LogFailure(const wchar_t* what) {
  // Read first, before logging calls can overwrite it.
  DWORD code = GetLastError();
  if (LogLevelEnabled(3)) LogClient(L"CSE").Info(std::wstring(what) + std::to_wstring(code));
}

}  // namespace

const std::string& CredentialEntropy() {
  static const std::string entropy = TARVO_CREDENTIAL_ENTROPY;
  return entropy;
}

bool ProtectText(const std::wstring& description, const std::wstring& value, CByteBuffer& out,
                 const std::string& entropy) {
  std::string utf8DataIn = _W2S(value);
  Check(utf8DataIn.length() > 0, "utf8DataIn.length() > 0", 10, "SecureEncryption");
  EntropyBlob optional(entropy);
  DATA_BLOB in{static_cast<DWORD>(utf8DataIn.size()), reinterpret_cast<BYTE*>(utf8DataIn.data())};
  DATA_BLOB result{0, nullptr};
  SetLastError(0);
  if (!CryptProtectData(&in, description.c_str(), &optional.blob, nullptr, nullptr, 0, &result)) {
    LogFailure(L"Encryption failed: ");
    return false;
  }
  // Appends, so earlier contents of out remain. The system allocated the result, and LocalFree
  // releases it.
  out.Append(result.pbData, result.cbData);
  LocalFree(result.pbData);
  return true;
}

bool UnprotectText(const CByteBuffer& blob, std::wstring& text, bool& machineScope, const std::string& entropy) {
  machineScope = false;
  SetLastError(0);
  EntropyBlob optional(entropy);
  DATA_BLOB in{blob.length, blob.data};
  DATA_BLOB result{0, nullptr};
  if (!CryptUnprotectData(&in, nullptr, &optional.blob, nullptr, nullptr, 0, &result)) {
    // The second attempt adds the machine flag; machineScope tells the caller that this one
    // succeeded.
    if (!CryptUnprotectData(&in, nullptr, &optional.blob, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE, &result)) {
      LogFailure(L"Unencryption failed: ");
      return false;
    }
    machineScope = true;
  }
  // Built with an explicit length, as the decrypted bytes carry no terminator.
  text = _S2W(std::string(reinterpret_cast<const char*>(result.pbData), result.cbData));
  LocalFree(result.pbData);
  return true;
}
