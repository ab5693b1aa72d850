// Signatures of workbooks and presentations, over compound files built from the published layout.
#include <gtest/gtest.h>

#include "CfbBuilder.h"
#include "Core/StringUtil.h"
#include "Sandbox.h"
#include "transfer/Signatures.h"

namespace {

using namespace tarvo::signatures;
using tarvo::test::CfbBuilder;

// A workbook record: type and length (little-endian), then the data.
std::string XlsRecord(uint16_t type, const std::string& data) {
  // Both fields are 16 bits wide with the low byte first: type 0x0809 is written as 09 08, and 5
  // bytes of data give the length 05 00. Data must stay below 65536 bytes.
  std::string record{static_cast<char>(type), static_cast<char>(type >> 8), static_cast<char>(data.size()),
                     static_cast<char>(data.size() >> 8)};
  return record + data;
}

class SignaturesTest : public tarvo::test::SandboxTest {
 protected:
  SignatureResults Sign(const std::string& bytes, const std::string& name) {
    // The file on disk has the same name each time; the format is chosen from the extension of the
    // name passed separately.
    WriteFileBytes("sign.bin", bytes);
    SignatureResults results;
    EXPECT_TRUE(GenerateSignature(name, _W2S(Win(L"sign.bin")), results)) << name;
    return results;
  }
  std::string Workbook(const std::string& user, const std::string& summary, const std::string& afterEof) {
    CfbBuilder doc;
    // Record 92 holds the user and the empty record 10 ends the workbook. What afterEof adds is
    // raw bytes behind that end, not a record.
    doc.AddStream(L"Workbook", XlsRecord(0x0809, "BOF-data") + XlsRecord(92, user) + XlsRecord(0x0031, "font") +
                                   XlsRecord(10, "") + afterEof);
    // The control character that begins this name appears as &5 in the keys of the results.
    doc.AddStream(std::wstring(1, L'\x05') + L"SummaryInformation", summary);
    doc.AddStream(L"Other", "other stream");
    return doc.Build();
  }
  std::string Presentation(const std::string& currentUser, const std::string& summary) {
    CfbBuilder doc;
    // Compound files keep streams under 4096 bytes in the mini stream; 6000 bytes is above that
    // cutoff.
    doc.AddStream(L"PowerPoint Document", std::string(6000, 'p'));
    doc.AddStream(L"Current User", currentUser);
    doc.AddStream(std::wstring(1, L'\x05') + L"SummaryInformation", summary);
    return doc.Build();
  }
};

TEST(SignatureDigest, BytesAreWrittenWithoutLeadingZeros) {
  MD5_CTX context;
  MD5Init(&context);
  // The full digest has 32 digits. Its bytes 00, 04 and 09 are written as 0, 4 and 9, which leaves
  // 29.
  EXPECT_EQ(FormatDigest(context), "d41d8cd98f0b24e980998ecf8427e");
  MD5Update(&context, reinterpret_cast<const unsigned char*>("abc"), 3);
  EXPECT_EQ(FormatDigest(context), "90150983cd24fb0d6963f7d28e17f72");
  // The context goes on after a digest was taken.
  EXPECT_EQ(FormatDigest(context), "90150983cd24fb0d6963f7d28e17f72");
}

TEST_F(SignaturesTest, WorkbooksIgnoreTheWriterTheSummaryAndWhatFollowsTheEndRecord) {
  SignatureResults base = Sign(Workbook("alice", "summary one", ""), "report.xls");
  // The upper-case extension is accepted as well.
  EXPECT_EQ(Sign(Workbook("bob", "summary two", "trailing junk"), "report.XLS").fileSignature, base.fileSignature);
  // The workbook's data records count, the write-access record does not.
  EXPECT_EQ(base.streamSignatures.at(L"Workbook"), FormatDigest([] {
              MD5_CTX c;
              MD5Init(&c);
              // Only the data is hashed, without the type and length fields: 8 bytes of BOF-data
              // and 4 of font make 12.
              MD5Update(&c, reinterpret_cast<const unsigned char*>("BOF-datafont"), 12);
              return c;
            }()));
  EXPECT_EQ(base.streamSignatures.count(L"&5SummaryInformation"), 0u);
  // The two are Workbook and Other.
  EXPECT_EQ(base.streamSignatures.size(), 2u);

  CfbBuilder changed;
  // The missing summary and user record make no difference to a signature, so the changed font
  // data must be what alters it.
  changed.AddStream(L"Workbook", XlsRecord(0x0809, "BOF-data") + XlsRecord(0x0031, "FONT") + XlsRecord(10, ""));
  changed.AddStream(L"Other", "other stream");
  EXPECT_NE(Sign(changed.Build(), "report.xls").fileSignature, base.fileSignature);
}

TEST_F(SignaturesTest, AWorkbookStreamInsideAStorageIsHashedWhole) {
  CfbBuilder doc;
  int storage = doc.AddStorage(L"Nested");
  // At the top level the user record and the bytes after the end would be skipped; inside a
  // storage the record headers, the user and the trailing text all count.
  const std::string records = XlsRecord(92, "user") + XlsRecord(10, "") + "after";
  doc.AddStream(L"Workbook", records, storage);
  SignatureResults results = Sign(doc.Build(), "a.xls");
  MD5_CTX whole;
  MD5Init(&whole);
  MD5Update(&whole, reinterpret_cast<const unsigned char*>(records.data()), static_cast<unsigned int>(records.size()));
  EXPECT_EQ(results.streamSignatures.at(L"Nested/Workbook"), FormatDigest(whole));
  // With a single stream in the file, the file's signature equals that of the stream.
  EXPECT_EQ(results.fileSignature, FormatDigest(whole));
}

TEST_F(SignaturesTest, PresentationsIgnoreTheCurrentUserButNotTheSummary) {
  SignatureResults base = Sign(Presentation("alice", "summary"), "deck.ppt");
  EXPECT_EQ(Sign(Presentation("bob", "summary"), "deck.ppt").fileSignature, base.fileSignature);
  // The user is the same as in the base here, so the difference comes from the summary alone.
  EXPECT_NE(Sign(Presentation("alice", "other summary"), "deck.ppt").fileSignature, base.fileSignature);
  EXPECT_EQ(base.streamSignatures.count(L"Current User"), 0u);
  EXPECT_EQ(base.streamSignatures.count(L"&5SummaryInformation"), 1u);
}

TEST_F(SignaturesTest, OnlyWorkbookAndPresentationNamesOfCompoundFilesAreSigned) {
  WriteFileBytes("doc.bin", Workbook("u", "s", ""));
  WriteFileBytes("text.bin", "not a compound file");
  const std::string doc = _W2S(Win(L"doc.bin")), text = _W2S(Win(L"text.bin"));
  SignatureResults results;
  // A preset value shows that a refused file leaves the caller's results as they were.
  results.fileSignature = "untouched";
  for (const auto& [name, path] : std::vector<std::pair<std::string, std::string>>{
           {"report.xlsx", doc}, {"report", doc}, {"", doc}, {"a.xls", ""}, {"a.xls", text}, {"a.ppt", doc + ".missing"}})
    EXPECT_FALSE(GenerateSignature(name, path, results)) << name << " " << path;
  EXPECT_EQ(results.fileSignature, "untouched");
  // The last dot counts and the case is kept, so callers have to compare extensions without regard
  // to case.
  EXPECT_EQ(GetExtension("a.b.Xls"), "Xls");
  EXPECT_EQ(GetExtension("noext"), "");
}

}  // namespace
