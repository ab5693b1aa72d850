// The data-protection API over OpenSSL AES-256-GCM with random key files in the layer's state folder.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "FaultsInternal.h"
#include "StateFolders.h"
#include "StringsInternal.h"
#include "platform_settings.h"
#include "win_dpapi.h"
#include "win_error.h"
#include "win_string.h"

namespace platform {
namespace {

constexpr char kMagic[4] = {'T', 'D', 'P', '1'};
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr BYTE kScopeUser = 0;
constexpr BYTE kScopeMachine = 1;

// The folder that holds the scope's key file (the same folders as the registry's databases).
std::string KeyFolder(bool machine) { return machine ? MachineStateFolder() + "/machine" : UserStateFolder(); }

DWORD ErrnoToError(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOSPC:
      return ERROR_DISK_FULL;
    default:
      return ERROR_INVALID_DATA;
  }
}

constexpr mode_t kKeyMode = 0600;

// Reads the key file without following a link (a link there, to nowhere too, reads as damaged, so that
// it is set aside and replaced). A key file of the caller's that others could read is tightened.
bool ReadKeyFile(const std::string& path, std::vector<BYTE>& key, DWORD& error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    error = ErrnoToError(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    error = ERROR_INVALID_DATA;
    return false;
  }
  if (st.st_uid == geteuid() && (st.st_mode & 07777) != kKeyMode) fchmod(fd, kKeyMode);
  key.assign(kKeySize + 1, 0);
  ssize_t n = read(fd, key.data(), key.size());
  int readError = errno;
  close(fd);
  if (n != static_cast<ssize_t>(kKeySize)) {
    error = n < 0 ? ErrnoToError(readError) : ERROR_INVALID_DATA;
    return false;
  }
  key.resize(kKeySize);
  return true;
}

// The verified copy of a key, "dpapi.key.backup": the key's 32 bytes, then their SHA-256, so that a copy
// that lost or changed a byte is told from a good one. Written under a temporary name, synced, read back
// and checked, then renamed into place; owner-only, as the key.
constexpr size_t kCopySize = kKeySize + SHA256_DIGEST_LENGTH;

enum class CopyState { kGood, kMissing, kDamaged };

CopyState ReadKeyCopy(const std::string& path, std::vector<BYTE>& key) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? CopyState::kMissing : CopyState::kDamaged;
  struct stat st;
  std::vector<BYTE> bytes(kCopySize + 1, 0);
  ssize_t n = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read(fd, bytes.data(), bytes.size()) : -1;
  close(fd);
  BYTE digest[SHA256_DIGEST_LENGTH];
  if (n != static_cast<ssize_t>(kCopySize) || !SHA256(bytes.data(), kKeySize, digest) ||
      CRYPTO_memcmp(digest, bytes.data() + kKeySize, sizeof digest) != 0)
    return CopyState::kDamaged;
  key.assign(bytes.begin(), bytes.begin() + kKeySize);
  return CopyState::kGood;
}

// Writes the bytes to the new file temp (owner-only), synced; false with errno set on failure. Each of
// its writes is a step of the fault injection.
bool WriteNewFile(const std::string& temp, const BYTE* bytes, size_t size) {
  if (StepFails(temp)) return false;
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kKeyMode);
  if (fd < 0) return false;
  fchmod(fd, kKeyMode);  // the process's umask must not narrow or widen the file's mode
  bool ok = !StepFails(temp);
  if (ok) {
    const ssize_t put = write(fd, bytes, size);
    if (put >= 0 && put != static_cast<ssize_t>(size)) errno = ENOSPC;
    ok = put == static_cast<ssize_t>(size);
  }
  ok = ok && !StepFails(temp) && fsync(fd) == 0;
  const int error = errno;
  close(fd);
  if (!ok) unlink(temp.c_str());
  errno = error;
  return ok;
}

// Keeps the key's verified copy beside it; false (and standard error says so) when it cannot be made,
// the previous copy then left as it was.
bool WriteKeyCopy(int dir, const std::string& copyPath, const std::vector<BYTE>& key) {
  std::vector<BYTE> bytes(key);
  bytes.resize(kCopySize);
  SHA256(key.data(), kKeySize, bytes.data() + kKeySize);
  const std::string temp = copyPath + ".tmp." + std::to_string(getpid());
  std::vector<BYTE> check;
  bool ok = WriteNewFile(temp, bytes.data(), bytes.size());
  if (ok && (ReadKeyCopy(temp, check) != CopyState::kGood || check != key)) {
    errno = EIO;
    ok = false;
  }
  ok = ok && RenameStep(temp, copyPath);
  const int error = errno;
  if (!ok) {
    unlink(temp.c_str());
    std::fprintf(stderr, "platform: the verified copy %s of the key could not be written (%s)\n", copyPath.c_str(),
                 std::strerror(error));
    return false;
  }
  if (!StepFails(copyPath)) fsync(dir);
  return true;
}

// The path for a damaged key kept aside, one not taken yet.
std::string AsideName(const std::string& path) {
  std::string aside = path + ".damaged-" + std::to_string(time(nullptr)) + "-" + std::to_string(getpid());
  struct stat st;
  for (int n = 1; lstat(aside.c_str(), &st) == 0; ++n)
    aside = path + ".damaged-" + std::to_string(time(nullptr)) + "-" + std::to_string(getpid()) + "-" +
            std::to_string(n);
  return aside;
}

// Puts the copy's key in the key file's place: written under a temporary name and renamed over the key
// file, so the name is never missing on the way; a damaged key file keeps its bytes under a second name.
bool RestoreKey(int dir, const std::string& path, bool damaged, const std::vector<BYTE>& key, DWORD& error) {
  const std::string temp = path + ".new." + std::to_string(getpid());
  const std::string aside = damaged ? AsideName(path) : std::string();
  bool ok = WriteNewFile(temp, key.data(), key.size());
  // (A folder or such in the key's place cannot be linked: it is moved.)
  if (ok && damaged)
    ok = !StepFails(path) && (link(path.c_str(), aside.c_str()) == 0 || rename(path.c_str(), aside.c_str()) == 0);
  ok = ok && RenameStep(temp, path);
  const int failure = errno;
  if (!ok) {
    unlink(temp.c_str());
    error = ErrnoToError(failure);
    std::fprintf(stderr, "platform: the key file %s is %s and its verified copy could not be put in its place (%s)\n",
                 path.c_str(), damaged ? "damaged" : "missing", std::strerror(failure));
    return false;
  }
  if (!StepFails(path)) fsync(dir);
  if (damaged)
    std::fprintf(stderr, "platform: the key file %s was damaged; set aside as %s, its verified copy is used\n",
                 path.c_str(), aside.c_str());
  else
    std::fprintf(stderr, "platform: the key file %s was missing; its verified copy is used\n", path.c_str());
  return true;
}

// Makes a new key when neither the key file nor its copy holds one: a damaged key file is moved aside as
// "dpapi.key.damaged-<seconds>-<pid>" (blobs of the old key cannot be opened either way, and keeping the
// file would refuse every later protect call), the new key is linked into place only when no file is
// there, and its copy is written.
bool MakeKey(int dir, const std::string& path, const std::string& copyPath, bool damaged, std::vector<BYTE>& key,
             DWORD& error) {
  if (damaged) {
    const std::string aside = AsideName(path);
    if (!RenameStep(path, aside)) {
      error = ErrnoToError(errno);
      return false;
    }
    if (!StepFails(path)) fsync(dir);
    std::fprintf(stderr,
                 "platform: the key file %s was damaged and no verified copy of it reads; set aside as %s, a new "
                 "key is made\n",
                 path.c_str(), aside.c_str());
  }
  key.assign(kKeySize, 0);
  if (RAND_bytes(key.data(), static_cast<int>(kKeySize)) != 1) {
    error = ERROR_GEN_FAILURE;
    return false;
  }
  const std::string temp = path + ".new." + std::to_string(getpid());
  if (!WriteNewFile(temp, key.data(), kKeySize)) {
    error = errno == ENOSPC ? ERROR_DISK_FULL : ErrnoToError(errno);
    return false;
  }
  int linked = StepFails(path) ? -1 : link(temp.c_str(), path.c_str());
  int linkError = errno;
  unlink(temp.c_str());
  if (linked != 0 && linkError != EEXIST) {
    error = ErrnoToError(linkError);
    return false;
  }
  // Whoever linked first wins; read back what is in place, and keep its copy.
  if (!ReadKeyFile(path, key, error)) return false;
  if (!StepFails(path)) fsync(dir);
  WriteKeyCopy(dir, copyPath, key);
  return true;
}

// The scope's key, from its file checked against its verified copy; or the copy's key put back when the
// file is missing, damaged or not the key the copy holds; or, when neither holds one, a new key (with
// its copy). Done under the folder's lock (flock), so that of two processes that found the same loss only
// the first mends it and the second reads what the first put in place.
bool SettleKey(const std::string& folder, const std::string& path, std::vector<BYTE>& key, DWORD& error) {
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    error = ErrnoToError(errno);
    return false;
  }
  flock(dir, LOCK_EX);
  const std::string copyPath = path + ".backup";
  std::vector<BYTE> kept;
  const bool read = ReadKeyFile(path, key, error);
  const CopyState copy = ReadKeyCopy(copyPath, kept);
  bool ok = false;
  if (read && copy == CopyState::kGood && kept == key) {
    ok = true;
  } else if (read && copy != CopyState::kGood) {
    // A key without a copy (made before copies were kept, or its copy was lost): the copy is made now.
    WriteKeyCopy(dir, copyPath, key);
    ok = true;
  } else if (read || error == ERROR_INVALID_DATA || error == ERROR_FILE_NOT_FOUND) {
    if (copy == CopyState::kGood) {
      // Not the key the copy holds (a key file of the right length whose bytes changed), or no key.
      ok = RestoreKey(dir, path, read || error == ERROR_INVALID_DATA, kept, error);
      if (ok) key = kept;
    } else {
      ok = MakeKey(dir, path, copyPath, error == ERROR_INVALID_DATA, key, error);
    }
  }
  flock(dir, LOCK_UN);
  close(dir);
  return ok;
}

// The scope's key. The common case costs two small reads: the key file and its copy agree.
bool LoadKey(bool machine, std::vector<BYTE>& key, DWORD& error) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  std::string folder = KeyFolder(machine);
  std::string path = folder + "/dpapi.key";
  if (!MakePrivateFolder(folder, machine ? 0755 : 0700)) {
    error = ERROR_ACCESS_DENIED;
    return false;
  }
  std::vector<BYTE> kept;
  const bool read = ReadKeyFile(path, key, error);
  if (read && ReadKeyCopy(path + ".backup", kept) == CopyState::kGood && kept == key) return true;
  if (!read && error != ERROR_INVALID_DATA && error != ERROR_FILE_NOT_FOUND) return false;
  return SettleKey(folder, path, key, error);
}

void AppendUInt32(std::vector<BYTE>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

// The authenticated header: magic, scope, description length and description; the entropy follows it in
// the additional data but is not stored.
std::vector<BYTE> Header(BYTE scope, const std::string& description) {
  std::vector<BYTE> header(kMagic, kMagic + 4);
  header.push_back(scope);
  AppendUInt32(header, static_cast<uint32_t>(description.size()));
  header.insert(header.end(), description.begin(), description.end());
  return header;
}

struct CipherContext {
  CipherContext() : ctx(EVP_CIPHER_CTX_new()) {}
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
  EVP_CIPHER_CTX* ctx;
};

bool Seal(const std::vector<BYTE>& key, const BYTE* nonce, const std::vector<BYTE>& header, const DATA_BLOB* entropy,
          const BYTE* plain, size_t plainSize, std::vector<BYTE>& cipher, BYTE* tag) {
  CipherContext c;
  int len = 0;
  if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1) return false;
  if (EVP_EncryptUpdate(c.ctx, nullptr, &len, header.data(), static_cast<int>(header.size())) != 1) return false;
  if (entropy && entropy->cbData > 0 &&
      EVP_EncryptUpdate(c.ctx, nullptr, &len, entropy->pbData, static_cast<int>(entropy->cbData)) != 1)
    return false;
  cipher.assign(plainSize + 16, 0);
  int total = 0;
  if (plainSize > 0) {
    if (EVP_EncryptUpdate(c.ctx, cipher.data(), &len, plain, static_cast<int>(plainSize)) != 1) return false;
    total = len;
  }
  if (EVP_EncryptFinal_ex(c.ctx, cipher.data() + total, &len) != 1) return false;
  cipher.resize(static_cast<size_t>(total + len));
  return EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
}

bool Open(const std::vector<BYTE>& key, const BYTE* nonce, const BYTE* header, size_t headerSize,
          const DATA_BLOB* entropy, const BYTE* cipher, size_t cipherSize, const BYTE* tag, std::vector<BYTE>& plain) {
  CipherContext c;
  int len = 0;
  if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1) return false;
  if (EVP_DecryptUpdate(c.ctx, nullptr, &len, header, static_cast<int>(headerSize)) != 1) return false;
  if (entropy && entropy->cbData > 0 &&
      EVP_DecryptUpdate(c.ctx, nullptr, &len, entropy->pbData, static_cast<int>(entropy->cbData)) != 1)
    return false;
  plain.assign(cipherSize + 16, 0);
  int total = 0;
  if (cipherSize > 0) {
    if (EVP_DecryptUpdate(c.ctx, plain.data(), &len, cipher, static_cast<int>(cipherSize)) != 1) return false;
    total = len;
  }
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), const_cast<BYTE*>(tag)) != 1)
    return false;
  if (EVP_DecryptFinal_ex(c.ctx, plain.data() + total, &len) != 1) return false;
  plain.resize(static_cast<size_t>(total + len));
  return true;
}

// Copies bytes into memory that the caller releases with LocalFree.
BYTE* CallerCopy(const BYTE* bytes, size_t size) {
  BYTE* copy = static_cast<BYTE*>(std::malloc(size > 0 ? size : 1));
  if (copy && size > 0) std::memcpy(copy, bytes, size);
  return copy;
}

}  // namespace
}  // namespace platform

using namespace platform;

BOOL CryptProtectData(DATA_BLOB* dataIn, LPCWSTR description, DATA_BLOB* optionalEntropy, PVOID, CRYPTPROTECT_PROMPTSTRUCT*,
                      DWORD flags, DATA_BLOB* dataOut) {
  if (dataIn == nullptr || dataOut == nullptr || (dataIn->cbData > 0 && dataIn->pbData == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool machine = (flags & CRYPTPROTECT_LOCAL_MACHINE) != 0;
  if (DWORD injected = InjectedFault("CryptProtectData", KeyFolder(machine) + "/dpapi.key")) {
    SetLastError(injected);
    return FALSE;
  }
  std::vector<BYTE> key;
  DWORD error = 0;
  if (!LoadKey(machine, key, error)) {
    SetLastError(error);
    return FALSE;
  }
  std::string descr = description ? WideToUtf8(description, std::wcslen(description)) : std::string();
  std::vector<BYTE> blob = Header(machine ? kScopeMachine : kScopeUser, descr);
  BYTE nonce[kNonceSize];
  BYTE tag[kTagSize];
  std::vector<BYTE> cipher;
  if (RAND_bytes(nonce, sizeof nonce) != 1 ||
      !Seal(key, nonce, blob, optionalEntropy, dataIn->pbData, dataIn->cbData, cipher, tag)) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  blob.insert(blob.end(), nonce, nonce + kNonceSize);
  blob.insert(blob.end(), cipher.begin(), cipher.end());
  blob.insert(blob.end(), tag, tag + kTagSize);
  dataOut->pbData = CallerCopy(blob.data(), blob.size());
  if (!dataOut->pbData) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  dataOut->cbData = static_cast<DWORD>(blob.size());
  return TRUE;
}

BOOL CryptUnprotectData(DATA_BLOB* dataIn, LPWSTR* description, DATA_BLOB* optionalEntropy, PVOID, CRYPTPROTECT_PROMPTSTRUCT*,
                        DWORD flags, DATA_BLOB* dataOut) {
  if (dataIn == nullptr || dataOut == nullptr || (dataIn->cbData > 0 && dataIn->pbData == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const BYTE* bytes = dataIn->pbData;
  size_t size = dataIn->cbData;
  bool machine = (flags & CRYPTPROTECT_LOCAL_MACHINE) != 0;
  // magic, scope, description length
  if (size < 9 || std::memcmp(bytes, kMagic, 4) != 0 || bytes[4] != (machine ? kScopeMachine : kScopeUser)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  uint32_t descrSize = 0;
  for (int i = 0; i < 4; ++i) descrSize |= static_cast<uint32_t>(bytes[5 + i]) << (8 * i);
  if (size - 9 < static_cast<size_t>(descrSize) + kNonceSize + kTagSize) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  size_t headerSize = 9 + descrSize;
  const BYTE* nonce = bytes + headerSize;
  const BYTE* cipher = nonce + kNonceSize;
  size_t cipherSize = size - headerSize - kNonceSize - kTagSize;
  const BYTE* tag = cipher + cipherSize;
  std::vector<BYTE> key;
  DWORD error = 0;
  if (!LoadKey(machine, key, error)) {
    SetLastError(error);
    return FALSE;
  }
  std::vector<BYTE> plain;
  if (!Open(key, nonce, bytes, headerSize, optionalEntropy, cipher, cipherSize, tag, plain)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  LPWSTR descrOut = nullptr;
  if (description) {
    std::wstring text = Utf8ToWide(reinterpret_cast<const char*>(bytes + 9), descrSize);
    descrOut = static_cast<LPWSTR>(std::malloc((text.size() + 1) * sizeof(WCHAR)));
    if (!descrOut) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    std::wmemcpy(descrOut, text.c_str(), text.size() + 1);
  }
  dataOut->pbData = CallerCopy(plain.data(), plain.size());
  if (!dataOut->pbData) {
    std::free(descrOut);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  dataOut->cbData = static_cast<DWORD>(plain.size());
  if (description) *description = descrOut;
  return TRUE;
}
