// Version resources read from a file's bytes: the "VS_VERSION_INFO" record tree is found by its key and
// walked as Windows lays it out (each record: length, value length, type, key, value, children, every
// part on a 4-byte boundary of the block).
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <functional>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "ErrorsInternal.h"
#include "PathsInternal.h"
#include "win_error.h"
#include "win_version.h"

namespace platform {
namespace {

// Finds a version record tree by scanning a file's bytes for its root key, with no parsing of the
// module's own format, and answers path queries on a copy of it. The size call and the fetch call
// each read and search the file anew; the fetch writes a small header, the raw tree and zeroed
// spare room into the caller's buffer. Queries need a buffer filled that way: they check its
// magic, walk the tree by offsets and widen text into the spare room, so results live as long as
// the buffer. A test helper builds matching bytes.
constexpr uint32_t kBlockMagic = 0x52455654;  // "TVER"
constexpr size_t kHeader = 8;                // magic, raw size
constexpr size_t kLargestFile = 256u << 20;  // a module larger than this is not searched

// Rounds up to a multiple of 4: 30 becomes 32, and 32 stays 32.
size_t Align4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

uint16_t Word(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// One record of the tree, as offsets into the raw block.
struct Record {
  size_t begin = 0, end = 0;          // the whole record
  std::u16string key;
  size_t value = 0, valueBytes = 0;   // its value
  bool text = false;
  size_t children = 0;                // first child
};

// Parses the record at offset at, which must lie within limit; every offset stored is relative to
// raw. A record that overruns limit, or whose key has no terminator inside it, gives false and may
// leave out partly filled.
bool ReadRecord(const unsigned char* raw, size_t at, size_t limit, Record& out) {
  if (at + 6 > limit) return false;
  size_t length = Word(raw + at);
  if (length < 6 || at + length > limit) return false;
  out.begin = at;
  out.end = at + length;
  size_t valueLength = Word(raw + at + 2);
  out.text = Word(raw + at + 4) == 1;
  out.key.clear();
  size_t p = at + 6;
  for (;; p += 2) {
    if (p + 2 > out.end) return false;
    char16_t unit = Word(raw + p);
    if (unit == 0) break;
    out.key.push_back(unit);
  }
  // For the key "FileVersion" at offset 0, the terminator is at 6 + 22 = 28, so the value starts
  // at Align4(30) = 32.
  out.value = Align4(p + 2);
  out.valueBytes = out.text ? valueLength * 2 : valueLength;
  // A value length that claims too much is cut to the record instead of failing it, so later reads
  // of the value stay inside the record.
  if (out.value > out.end) out.value = out.end;
  if (out.value + out.valueBytes > out.end) out.valueBytes = out.end - out.value;
  out.children = Align4(out.value + out.valueBytes);
  return true;
}

// Compares without regard to case, so a query for "040904B0" finds the key "040904b0".
bool SameKey(const std::u16string& key, const std::wstring& wanted) {
  if (key.size() != wanted.size()) return false;
  for (size_t i = 0; i < key.size(); ++i)
    if (UpperChar(static_cast<wchar_t>(key[i])) != UpperChar(wanted[i])) return false;
  return true;
}

// The version block in the file's bytes: the first "VS_VERSION_INFO" key whose record fits.
bool FindVersionBlock(const std::wstring& file, std::string& block) {
  std::string posix;
  if (!ToPosixPath(file, posix)) return false;
  int fd = open(posix.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno, &posix);
    return false;
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || bytes.size() > kLargestFile) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  static const char16_t kKey[] = u"VS_VERSION_INFO";
  std::string pattern;
  // Index 15 is the terminator, so a longer key that merely starts with this text does not match.
  for (size_t i = 0; i <= 15; ++i) {
    pattern += static_cast<char>(kKey[i] & 0xFF);
    pattern += static_cast<char>(kKey[i] >> 8);
  }
  for (size_t at = bytes.find(pattern); at != std::string::npos; at = bytes.find(pattern, at + 1)) {
    // The key follows three 16-bit fields, so the record starts 6 bytes before it; a match nearer
    // the start of the file has no room for them.
    if (at < 6) continue;
    size_t begin = at - 6;
    auto raw = reinterpret_cast<const unsigned char*>(bytes.data());
    Record root;
    // Passing raw + begin makes offsets and 4-byte alignment count from the block, wherever it
    // lies in the file. A chance match fails here and the search goes on.
    if (!ReadRecord(raw + begin, 0, bytes.size() - begin, root) || root.text) continue;
    block = bytes.substr(begin, root.end);
    return true;
  }
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return false;
}

// Header, padded raw block, twice that for widened text, and 8 spare bytes that leave room for a
// last terminator. A raw size of 10 gives 8 + 12 + 24 + 8 = 52.
DWORD BlockSize(size_t raw) { return static_cast<DWORD>(kHeader + Align4(raw) + 2 * Align4(raw) + 8); }

}  // namespace

namespace test {

std::string VersionResourceBytes(const std::wstring& fileVersion, WORD language, WORD codePage) {
  struct Node {
    std::wstring key;
    std::string value;
    bool text = false;
    size_t valueLength = 0;
    std::vector<Node> children;
  };
  auto utf16 = [](const std::wstring& text) {
    std::string out;
    auto unit = [&out](uint32_t u) {
      out += static_cast<char>(u & 0xFF);
      out += static_cast<char>((u >> 8) & 0xFF);
    };
    for (wchar_t ch : text) {
      uint32_t code = static_cast<uint32_t>(ch);
      if (code >= 0x10000) {
        unit(0xD800 + ((code - 0x10000) >> 10));
        unit(0xDC00 + ((code - 0x10000) & 0x3FF));
      } else {
        unit(code);
      }
    }
    unit(0);
    return out;
  };
  auto pad = [](std::string& bytes) { bytes.resize(Align4(bytes.size()), '\0'); };
  // Serialises a node depth first. Each child starts on a 4-byte boundary of its parent, so
  // padding worked out inside the child also holds for the whole block. The length is filled in
  // last, once the children are written, and leaves out padding after the record.
  std::function<std::string(const Node&)> write = [&](const Node& node) {
    std::string out(6, '\0');
    out += utf16(node.key);
    pad(out);
    out += node.value;
    for (const Node& child : node.children) {
      pad(out);
      out += write(child);
    }
    size_t length = out.size();
    out[0] = static_cast<char>(length & 0xFF);
    out[1] = static_cast<char>(length >> 8);
    out[2] = static_cast<char>(node.valueLength & 0xFF);
    out[3] = static_cast<char>(node.valueLength >> 8);
    out[4] = node.text ? 1 : 0;
    return out;
  };
  wchar_t table[9];
  swprintf(table, 9, L"%04x%04x", language, codePage);
  std::string versionText = utf16(fileVersion);
  Node version{L"FileVersion", versionText, true, versionText.size() / 2, {}};
  Node strings{table, "", true, 0, {version}};
  Node stringInfo{L"StringFileInfo", "", true, 0, {strings}};
  std::string translation = {static_cast<char>(language & 0xFF), static_cast<char>(language >> 8),
                             static_cast<char>(codePage & 0xFF), static_cast<char>(codePage >> 8)};
  Node var{L"Translation", translation, false, 4, {}};
  Node varInfo{L"VarFileInfo", "", true, 0, {var}};
  std::string fixed(52, '\0');
  const unsigned char signature[4] = {0xBD, 0x04, 0xEF, 0xFE};
  std::memcpy(fixed.data(), signature, 4);
  fixed[5] = 1;  // structure version 1.0
  Node root{L"VS_VERSION_INFO", fixed, false, 52, {stringInfo, varInfo}};
  return write(root);
}

}  // namespace test
}  // namespace platform

using namespace platform;

DWORD GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle) {
  if (handle) *handle = 0;
  std::string block;
  if (!file || !FindVersionBlock(file, block)) return 0;
  return BlockSize(block.size());
}

// The size must be at least what the size call reports for the file; the header keeps the unpadded
// raw size, from which queries find the text area again.
BOOL GetFileVersionInfoW(LPCWSTR file, DWORD, DWORD size, LPVOID data) {
  std::string block;
  if (!file || !data || !FindVersionBlock(file, block)) return FALSE;
  if (size < BlockSize(block.size())) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto out = static_cast<unsigned char*>(data);
  std::memset(out, 0, BlockSize(block.size()));
  uint32_t header[2] = {kBlockMagic, static_cast<uint32_t>(block.size())};
  std::memcpy(out, header, sizeof header);
  std::memcpy(out + kHeader, block.data(), block.size());
  return TRUE;
}

// Each path part picks the first child with that key, with no backtracking. An empty path or "\\"
// gives the root's value. Text is written into the block itself, so its memory must be writable.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length) {
  if (!block || !subBlock || !buffer) return FALSE;
  auto base = static_cast<unsigned char*>(const_cast<void*>(block));
  uint32_t header[2];
  std::memcpy(header, base, sizeof header);
  if (header[0] != kBlockMagic) return FALSE;
  const size_t rawSize = header[1];
  const unsigned char* raw = base + kHeader;
  Record node;
  if (!ReadRecord(raw, 0, rawSize, node)) return FALSE;
  std::wstring path = subBlock;
  size_t at = 0;
  while (at < path.size()) {
    while (at < path.size() && path[at] == L'\\') ++at;
    if (at >= path.size()) break;
    size_t next = path.find(L'\\', at);
    std::wstring part = path.substr(at, next == std::wstring::npos ? std::wstring::npos : next - at);
    at = next == std::wstring::npos ? path.size() : next;
    bool found = false;
    for (size_t child = node.children; child < node.end;) {
      Record record;
      // A malformed child ends the search of this level, since the next one's position depends on
      // its length.
      if (!ReadRecord(raw, child, node.end, record)) break;
      if (SameKey(record.key, part)) {
        node = record;
        found = true;
        break;
      }
      // A parsed record is never empty, so this moves forward on every turn.
      child = Align4(record.end);
    }
    if (!found) return FALSE;
  }
  if (!node.text) {
    *buffer = const_cast<unsigned char*>(raw) + node.value;
    if (length) *length = static_cast<UINT>(node.valueBytes);
    return node.valueBytes > 0 ? TRUE : FALSE;
  }
  // The text in wide characters, at twice its raw offset in the area after the raw block.
  auto text = reinterpret_cast<wchar_t*>(base + kHeader + Align4(rawSize) + 2 * node.value);
  size_t count = 0;
  for (size_t p = node.value; p + 2 <= node.value + node.valueBytes; p += 2) {
    char16_t unit = Word(raw + p);
    if (unit == 0) break;
    if (unit >= 0xD800 && unit < 0xDC00 && p + 4 <= node.value + node.valueBytes) {
      char16_t low = Word(raw + p + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. An unpaired
        // half is kept as it is.
        text[count++] = static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        p += 2;
        continue;
      }
    }
    text[count++] = static_cast<wchar_t>(unit);
  }
  text[count] = L'\0';
  *buffer = text;
  if (length) *length = static_cast<UINT>(count);
  return TRUE;
}
