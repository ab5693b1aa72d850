// Signatures of the old binary office documents (workbooks "xls", presentations "ppt"): an MD5 over the
// document's streams in the order of their paths, with the parts that change without a change of
// content left out (in workbooks the write-access record and the property-set streams under the root,
// in presentations the "Current User" stream), and an MD5 per stream.
//
// Digest texts are the 16 bytes each in lower-case hexadecimal without a leading zero ("%x"), so 16 to
// 32 characters; the receiver compares them in this form.
//
//   tarvo::signatures::SignatureResults results;
//   if (tarvo::signatures::GenerateSignature(itemPath, stableCopyPath, results)) use(results.fileSignature);
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Core/MD5.h"
#include "transfer/CompoundFile.h"

namespace tarvo::signatures {

struct SignatureResults {
  std::string fileSignature;
  std::map<std::wstring, std::string> streamSignatures;
};

// The digest text of a copy of the context (the context itself goes on).
std::string FormatDigest(const MD5_CTX& context);

class ISignatureGenerator {
 public:
  ISignatureGenerator();
  virtual ~ISignatureGenerator() = default;
  // Reads the compound document at the UTF-8 path and fills the results; false when it cannot be
  // opened or is not a compound file (the results are then unchanged).
  virtual bool Generate(const std::string& path, SignatureResults& results);

 protected:
  // Hashes one stream path into the contexts and the results, as the document kind demands.
  virtual void HandlePath(CCompoundFile& compound, const std::wstring& path, SignatureResults& results) = 0;
  // Every unit of the open stream into both contexts.
  void HashStream(CCompoundStream& stream);
  void Feed(const uint8_t* bytes, size_t length);
  void StartStream(const std::wstring& path);

  MD5_CTX m_fileContext;
  MD5_CTX m_streamContext;
  std::wstring m_streamPath;
};

class CXlsFile : public ISignatureGenerator {
 protected:
  void HandlePath(CCompoundFile& compound, const std::wstring& path, SignatureResults& results) override;

 private:
  void HashWorkbook(CCompoundFile& compound);
  bool ReadRecord(CCompoundStream& stream);
  std::vector<uint8_t> m_record;
  uint16_t m_recordType = 0;
};

class CPptFile : public ISignatureGenerator {
 protected:
  void HandlePath(CCompoundFile& compound, const std::wstring& path, SignatureResults& results) override;
};

// The text after the last "." of the path; "" without one.
std::string GetExtension(const std::string& path);
// A generator for the lower-case extension "xls" or "ppt"; null for any other.
std::unique_ptr<ISignatureGenerator> CreateSignatureGenerator(const std::string& extension);
// The signature of the file at filePath as the kind that namePath's extension names (any case); false
// for empty paths, other extensions, unreadable files and any error on the way.
bool GenerateSignature(const std::string& namePath, const std::string& filePath, SignatureResults& results);

}  // namespace tarvo::signatures
