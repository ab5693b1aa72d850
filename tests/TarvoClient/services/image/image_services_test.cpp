// The image family as the server meets it, with real pictures: cl_resp_image's 268 bytes (the MIME type,
// width and height little-endian) and the attached JPEG as djpeg decodes it, the box rule that keeps a
// picture's proportions, both request forms, and the answers of a missing, unshared or unreadable file
// (no temporary JPEG left behind).
#include <gtest/gtest.h>

#include <cctype>

#include <filesystem>
#include <fstream>

#include "../ServicesTestSupport.h"
#include "PictureFiles.h"
#include "services/ImageServices.h"
#include "config/PathTools.h"
#include "win_imaging.h"

namespace tarvo::test {
namespace {

class ImageServicesTest : public ServicesTest {
 protected:
  struct Reply {
    std::string answer;   // the session's note of the last answer
    std::string mime;     // the payload's MIME field up to its zero byte
    int32_t width = -1;   // the payload's width and height
    int32_t height = -1;
    std::string decoded;  // what djpeg makes of the attached file
  };
  // The reply to a srv_req_image2 for the picture and box (with the extra fields of the request).
  Reply Image2(const std::wstring& file, const std::wstring& width, const std::wstring& height,
               const std::wstring& mime = L"image/jpeg") {
    session.Clear();
    Dispatch(srv_req_image2, Parameters({{L"filename", file},
                                         {L"max-width", width},
                                         {L"max-height", height},
                                         {L"mime-type", mime},
                                         {L"keep-aspect", L"false"},
                                         {L"rotation", L"90"}}),
             61, 3);
    return Last();
  }
  Reply Last() {
    Reply reply;
    reply.answer = session.LastAnswer();
    const std::vector<CTarvoMessage> sent = session.Messages();
    if (sent.empty()) return reply;
    const CTarvoMessage& message = sent.back();
    EXPECT_EQ(message.GetType(), cl_resp_image);
    EXPECT_EQ(message.GetMessageId(), 61);
    EXPECT_EQ(message.GetPriority(), 3);
    EXPECT_TRUE(message.GetDeleteFile());
    const std::string payload = message.GetPayloadString();
    EXPECT_EQ(payload.size(), 268u);
    if (payload.size() != 268u) return reply;
    EXPECT_EQ(payload[259], '\0');
    reply.mime = std::string(payload.c_str());
    auto little = [&payload](size_t at) {
      uint32_t value = 0;
      for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(payload[at + i]);
      return static_cast<int32_t>(value);
    };
    reply.width = little(260);
    reply.height = little(264);
    std::string posix;
    EXPECT_TRUE(platform::MapToPosixPath(message.GetFileName().c_str(), posix));
    reply.decoded = DecodedJpeg(posix);
    std::filesystem::remove(posix);
    return reply;
  }
  // The temporary JPEGs left in the data folder.
  size_t TemporaryJpegs() {
    std::string folder;
    EXPECT_TRUE(platform::MapToPosixPath(MakeTempFileName(L"probe", L"x").c_str(), folder));
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(folder).parent_path()))
      count += entry.path().filename().string().find("image.jpg") != std::string::npos;
    return count;
  }
};

TEST_F(ImageServicesTest, APictureIsScaledIntoTheBoxKeepingItsProportions) {
  ASSERT_TRUE(MakePng(Posix("Docs/rgb.png"), 2000, 1000, "rgb"));
  ASSERT_TRUE(MakePng(Posix("Docs/portrait.png"), 1000, 2000, "rgb"));
  ASSERT_TRUE(MakePng(Posix("Docs/gray.png"), 200, 100, "gray"));
  ASSERT_TRUE(MakeJpeg(Posix("Docs/small.jpg"), 300, 200, false));
  struct Case {
    const wchar_t* file;
    const wchar_t* width;
    const wchar_t* height;
    int32_t replyWidth, replyHeight;
    const char* decoded;
  } cases[] = {
      {L"C:\\Docs\\rgb.png", L"800", L"800", 800, 400, "rgb 800x400"},
      {L"C:\\Docs\\portrait.png", L"800", L"800", 400, 800, "rgb 400x800"},
      {L"C:\\Docs\\rgb.png", L"800", L"300", 600, 300, "rgb 600x300"},
      {L"C:\\Docs\\gray.png", L"80", L"80", 80, 40, "gray 80x40"},
      {L"C:\\Docs\\small.jpg", L"800", L"800", 300, 200, "rgb 300x200"},  // it fits: its own size
      {L"C:\\Docs\\small.jpg", L"", L"", 0, 0, "rgb 300x200"},            // no box: 0 x 0 in the reply
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decoded);
    const Reply reply = Image2(c.file, c.width, c.height);
    EXPECT_EQ(reply.answer, "message cl_resp_image 61");
    EXPECT_EQ(reply.mime, "image/jpeg");
    EXPECT_EQ(reply.width, c.replyWidth);
    EXPECT_EQ(reply.height, c.replyHeight);
    EXPECT_EQ(reply.decoded, c.decoded);
  }
  // The MIME type is the request's, cut to 259 bytes.
  const Reply longMime = Image2(L"C:\\Docs\\small.jpg", L"30", L"30", std::wstring(300, L'm'));
  EXPECT_EQ(longMime.mime, std::string(259, 'm'));
  EXPECT_EQ(longMime.decoded, "rgb 30x20");

  // The older form: fields separated by ";", the reply type from the message table.
  session.Clear();
  Dispatch(srv_req_image, L"C:\\Docs\\small.jpg;100;100;image/png;1;0", 61, 3);
  const Reply old = Last();
  EXPECT_EQ(old.mime, "image/png");
  EXPECT_EQ(old.width, 100);
  EXPECT_EQ(old.height, 66);  // 200 x 100 / 300, rounded down
  EXPECT_EQ(old.decoded, "rgb 100x66");
  session.Clear();
  Dispatch(srv_req_image, L"C:\\Docs\\small.jpg", 61, 3);  // no box: the fields missing count as 0
  EXPECT_EQ(Last().width, 0);
  EXPECT_EQ(TemporaryJpegs(), 0u);
}

TEST_F(ImageServicesTest, RequestsThatGiveNoPictureAreAnsweredWithClError) {
  WriteFileBytes("Docs\\notes.txt", "no picture\n");
  std::filesystem::create_directories(Posix("Other"));
  ASSERT_TRUE(MakePng(Posix("Other/p.png"), 40, 20, "rgb"));
  EXPECT_EQ(Image2(L"C:\\Docs\\none.png", L"800", L"800").answer, "error 61 ");
  EXPECT_TRUE(Logged("Request for non existing file \"C:\\Docs\\none.png\""));
  EXPECT_EQ(Image2(L"C:\\Docs\\notes.txt", L"800", L"800").answer,
            "error 61 Failed to generate image: C:\\Docs\\notes.txt");
  EXPECT_EQ(Answer(srv_req_image, L";800;800;image/jpeg"), "error 40 Requesting not shared file\"\"");
  // A picture whose header is damaged: the kit's code and its text in the trace.
  WriteFileBytes("Docs\\broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "not a header");
  EXPECT_EQ(Image2(L"C:\\Docs\\broken.png", L"80", L"80").answer, "error 61 Failed to generate image: C:\\Docs\\broken.png");
  EXPECT_TRUE(Logged("*** L_FileInfo(C:\\Docs\\broken.png) returned: ERROR_FILE_FORMAT, The picture is damaged"));
  EXPECT_EQ(Answer(srv_req_image, L"C:\\Docs\\none.png;8;8"), "error 40 ");

  // A picture outside the shares needs remote access.
  SetRemoteAccess(false);
  EXPECT_EQ(Image2(L"C:\\Other\\p.png", L"10", L"10").answer, "error 61 FILE_NOT_SHARED");
  SetRemoteAccess(true);
  m_features.SetFeature(L'R', L'1');
  EXPECT_EQ(Image2(L"C:\\Other\\p.png", L"10", L"10").decoded, "rgb 10x5");
  EXPECT_EQ(TemporaryJpegs(), 0u) << "no temporary JPEG outlives its request";
}

// Boxes a server may send: none, negative, far larger than any picture or at the 32-bit limit (and past
// it in the older form). The picture is never made larger than it is (a box of 100000 x 100000 is no
// allocation of tens of gigabytes), and a box no picture fits in is refused.
TEST_F(ImageServicesTest, BoxesOfEverySizeGiveAPictureNoLargerThanItIsOrAnError) {
  ASSERT_TRUE(MakePng(Posix("Docs/p.png"), 200, 100, "rgb"));
  struct Case {
    std::wstring width, height;
    std::string decoded;  // empty: refused
  } cases[] = {
      {L"100000", L"100000", "rgb 200x100"},
      {L"2147483647", L"2147483647", "rgb 200x100"},
      {L"99999999999999999999", L"99999999999999999999", "rgb 200x100"},
      {L"1", L"100000", "rgb 1x1"},
      {L"100000", L"1", "rgb 2x1"},
      {L"0", L"0", "rgb 200x100"},  // the picture's own size, the reply's 0 x 0 as the box gives it
      {L"-1", L"-1", ""},
      {L"-2147483648", L"50", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(_W2S(c.width + L" x " + c.height));
    const Reply reply = Image2(L"C:\\Docs\\p.png", c.width, c.height);
    if (c.decoded.empty()) {
      EXPECT_EQ(reply.answer, "error 61 Failed to generate image: C:\\Docs\\p.png");
    } else {
      EXPECT_EQ(reply.decoded, c.decoded) << reply.answer;
      EXPECT_LE(reply.width, 200);
      EXPECT_LE(reply.height, 100);
    }
  }
  session.Clear();
  Dispatch(srv_req_image, L"C:\\Docs\\p.png;99999999999999999999;-99999999999999999999;image/jpeg", 61, 3);
  EXPECT_EQ(session.LastAnswer(), "error 61 Failed to generate image: C:\\Docs\\p.png");
  EXPECT_EQ(TemporaryJpegs(), 0u);
}

TEST_F(ImageServicesTest, APathTooLongForTheShortFormIsConvertedInItsLongForm) {
  std::string folder = "Docs";
  for (int i = 0; i < 12; ++i) folder += "/" + std::string(24, static_cast<char>('a' + i));
  std::filesystem::create_directories(Posix(folder));
  ASSERT_TRUE(MakePng(Posix(folder + "/deep.png"), 200, 100, "rgb"));
  std::wstring path = L"C:\\" + _S2W(folder) + L"\\deep.png";
  for (wchar_t& ch : path)
    if (ch == L'/') ch = L'\\';
  ASSERT_GT(path.size(), 300u);
  const Reply reply = Image2(path, L"100", L"100");
  EXPECT_EQ(reply.decoded, "rgb 100x50") << reply.answer;
}

// Every code the imaging calls return reads as its name and a sentence of its own (not the name's words
// again); the kit's two known entries keep their texts; other codes give nothing.
TEST(ImagingErrorTextTest, EveryCodeOfTheImagingCallsHasItsNameAndADescription) {
  EXPECT_EQ(CImageServices::LeadErrorText(-1), "ERROR_NO_MEMORY, Not enough memory available.");
  EXPECT_EQ(CImageServices::LeadErrorText(2), "ERROR_TWAIN_STOP_ENUMERATION, Stop enumeration.");
  EXPECT_EQ(CImageServices::LeadErrorText(12345), "");
  EXPECT_EQ(CImageServices::LeadErrorText(SUCCESS), "");
  for (int code : kImagingErrorCodes) {
    const std::string text = CImageServices::LeadErrorText(code);
    SCOPED_TRACE(testing::Message() << code << ": " << text);
    const size_t comma = text.find(", ");
    ASSERT_NE(comma, std::string::npos);
    const std::string name = text.substr(0, comma), description = text.substr(comma + 2);
    EXPECT_EQ(name.rfind("ERROR_", 0), 0u);
    ASSERT_GE(description.size(), 8u);
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(description[0])));
    EXPECT_EQ(description.back(), '.');
    EXPECT_EQ(description.find('_'), std::string::npos);
    // The name's words, lower case and in order ("ERROR_FILE_READ" gives "file read"), are no description.
    std::string words;
    for (char c : name.substr(6)) words += c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string lowered;
    for (char c : description) lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(lowered.find(words), std::string::npos);
  }
}

}  // namespace
}  // namespace tarvo::test
