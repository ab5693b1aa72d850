/*
 * Computes MD5 signatures of old binary office documents, one for the whole file and one per
 * stream. GenerateSignature picks a generator by extension, and its Generate opens the compound
 * file and passes each stream path to the kind's HandlePath. That either skips the path or resets
 * the stream context with StartStream and sends the content through Feed, which updates both
 * contexts. The file context is set up only in the constructor and runs on across streams, so each
 * document needs a new generator.
 */
#include "transfer/Signatures.h"

#include <cstdio>
#include <exception>

namespace tarvo::signatures {
namespace {

constexpr uint16_t kWriteAccessRecord = 0x005C;
constexpr uint16_t kEofRecord = 0x000A;

}  // namespace

std::string FormatDigest(const MD5_CTX& context) {
  // MD5Final changes the context it finishes, so it works on a copy and the caller can go on
  // feeding the original.
  MD5_CTX copy = context;
  unsigned char digest[16];
  MD5Final(digest, &copy);
  std::string text;
  char piece[4];
  for (unsigned char b : digest) {
    // No padding: bytes 0x0A 0xBC become "abc", and a zero byte becomes "0". Two digits and the
    // terminator fit in piece.
    snprintf(piece, sizeof(piece), "%x", b);
    text += piece;
  }
  return text;
}

ISignatureGenerator::ISignatureGenerator() {
  MD5Init(&m_fileContext);
  MD5Init(&m_streamContext);
}

bool ISignatureGenerator::Generate(const std::string& path, SignatureResults& results) {
  CWindowsFile file;
  if (!file.Open(path)) return false;
  CCompoundFile compound(file);
  if (!compound.Open()) return false;
  StreamPaths paths;
  compound.ListStreams(paths);
  // Filled aside, so that a failure half-way leaves the caller's record as it was.
  SignatureResults made;
  // The order of the paths matters, because every stream continues the same file digest.
  for (const std::wstring& streamPath : paths) HandlePath(compound, streamPath, made);
  made.fileSignature = FormatDigest(m_fileContext);
  results = std::move(made);
  return true;
}

void ISignatureGenerator::Feed(const uint8_t* bytes, size_t length) {
  MD5Update(&m_streamContext, bytes, static_cast<unsigned int>(length));
  MD5Update(&m_fileContext, bytes, static_cast<unsigned int>(length));
}

void ISignatureGenerator::StartStream(const std::wstring& path) {
  MD5Init(&m_streamContext);
  m_streamPath = path;
}

void ISignatureGenerator::HashStream(CCompoundStream& stream) {
  // The current unit is fed before moving on, so the first one is not missed.
  do {
    Feed(stream.Content(), stream.ValidLength());
  } while (stream.NextSector());
}

void CXlsFile::HandlePath(CCompoundFile& compound, const std::wstring& path, SignatureResults& results) {
  // Property-set streams directly under the root (summary information) change without the content.
  if (path.compare(0, 2, L"&5") == 0) return;
  StartStream(path);
  if (path == L"Workbook") {
    HashWorkbook(compound);
  } else {
    CCompoundStream stream;
    if (compound.OpenStream(path, stream)) HashStream(stream);
  }
  // A stream that could not be opened still gets an entry, the digest of no bytes.
  results.streamSignatures[path] = FormatDigest(m_streamContext);
}

void CXlsFile::HashWorkbook(CCompoundFile& compound) {
  CCompoundStream stream;
  if (!compound.OpenStream(L"Workbook", stream)) return;
  while (ReadRecord(stream)) {
    // The write-access record holds the name of whoever saved last.
    if (m_recordType != kWriteAccessRecord) Feed(m_record.data(), m_record.size());
    if (m_recordType == kEofRecord) break;
  }
}

bool CXlsFile::ReadRecord(CCompoundStream& stream) {
  if (stream.AtEnd()) return false;
  try {
    uint16_t type = stream.ReadU16();
    uint16_t length = stream.ReadU16();
    m_record.resize(length);
    stream.Read(m_record.data(), length);
    // Set only once the body is read: a record cut short by a runtime_error ends the loop and is
    // never fed.
    m_recordType = type;
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

void CPptFile::HandlePath(CCompoundFile& compound, const std::wstring& path, SignatureResults& results) {
  // The stream of who has the presentation open changes without the content.
  if (path == L"Current User") return;
  StartStream(path);
  CCompoundStream stream;
  if (compound.OpenStream(path, stream)) HashStream(stream);
  results.streamSignatures[path] = FormatDigest(m_streamContext);
}

std::string GetExtension(const std::string& path) {
  size_t dot = path.rfind('.');
  // A dot in a folder name counts too: "a.b/c" gives "b/c", which matches no generator.
  return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

std::unique_ptr<ISignatureGenerator> CreateSignatureGenerator(const std::string& extension) {
  if (extension == "ppt") return std::make_unique<CPptFile>();
  if (extension == "xls") return std::make_unique<CXlsFile>();
  return nullptr;
}

bool GenerateSignature(const std::string& namePath, const std::string& filePath, SignatureResults& results) {
  if (namePath.empty() || filePath.empty()) return false;
  // The kind comes from namePath alone, so the copy at filePath may have any name.
  std::string extension = GetExtension(namePath);
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::unique_ptr<ISignatureGenerator> generator = CreateSignatureGenerator(extension);
  if (!generator) return false;
  try {
    return generator->Generate(filePath, results);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace tarvo::signatures
