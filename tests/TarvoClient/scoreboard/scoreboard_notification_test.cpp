// The notification envelope: its text, reading objects back, texts that do not read, the envelope of a
// pipe request, and the field writers and readers of the reports.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>

#include "Core/StringUtil.h"
#include "Core/Utf8Stream.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "ScoreboardFixture.h"
#include "scoreboard/ScoreboardConfigurationReport.h"

namespace tarvo::test {
namespace {

// An object with a chosen name and type whose content is one field, and which can refuse to read.
class Probe : public CStreamableScoreboardNotification {
 public:
  std::wstring GetTypeName() const override { return type; }
  std::wstring GetName() const override { return name; }
  // An empty value writes no field at all, so a default Probe leaves the object element without
  // content.
  void WriteXml(CXmlWriter& writer) override { WriteTextField(writer, L"v", value); }
  bool ReadXml(const XMLElement& object) override {
    // The value is taken before the refusal, so a refusing Probe has still read its field.
    value = ReadTextField(object, L"v");
    return accept;
  }
  std::wstring name = L"n", type = L"t", value;
  bool accept = true;
};

CScoreboardNotification EnvelopeOf(IStreamableScoreboardNotification& object) {
  // The type comes first and the name second. Both are wide strings, so swapping them would still
  // compile.
  CScoreboardNotification envelope(object.GetTypeName(), object.GetName());
  envelope.SetObject(object);
  return envelope;
}

class Envelope : public ScoreboardTest {
 protected:
  void SetUp() override {
    ScoreboardTest::SetUp();
    // The record of recently saved names outlasts a single test. Without clearing it, a name saved
    // by an earlier test would not be saved again, and the tests that look for the file would
    // fail.
    CScoreboardNotification::ForgetSavedTextsForTests();
  }
  // The name under C: of the file that the last "suspicious xml saved to: " line names ("" for none).
  std::string SavedName() {
    const std::string lead = "suspicious xml saved to: C:\\";
    const std::string log = LogBytes();
    const size_t at = log.rfind(lead);
    if (at == std::string::npos) return "";
    // The path runs from the end of the lead to the line break. If the log ends without one, the
    // length becomes huge and substr cuts it at the end of the log.
    std::string path = log.substr(at + lead.size(), log.find_first_of("\r\n", at) - at - lead.size());
    // The rest of the path gets forward slashes: C:\a\b.xml yields a/b.xml.
    for (char& c : path) c = c == '\\' ? '/' : c;
    return path;
  }
  // The bytes of that file.
  std::string SavedText() {
    const std::string name = SavedName();
    // The placeholder keeps a missing log line from comparing equal to an envelope whose text is
    // empty.
    return name.empty() ? "<no line>" : ReadFileBytes(name);
  }
};

TEST_F(Envelope, TheTextIsTheObjectElementInsideTheRootWithALineFeedAfterEachEnd) {
  Probe empty;
  // The envelope stamps itself with the current time, so the clock is read on both sides of its
  // making. The stamp counts whole seconds and may equal either bound.
  const int64_t before = std::time(nullptr);
  CScoreboardNotification envelope = EnvelopeOf(empty);
  const int64_t after = std::time(nullptr);
  const std::string text = envelope.GetText();
  const std::string head = "<scoreboardNotification><object name=\"n\" type=\"t\" time=\"";
  ASSERT_EQ(text.substr(0, head.size()), head);
  // The time is the one part that varies: it is cut out between the fixed head and its closing
  // quote, and everything from that quote on is compared literally.
  const size_t close = text.find('"', head.size());
  const int64_t time = std::stoll(text.substr(head.size(), close - head.size()));
  EXPECT_TRUE(time >= before && time <= after) << time;
  EXPECT_EQ(text.substr(close), "\"></object>\n</scoreboardNotification>\n");
  EXPECT_EQ(envelope.GetName(), L"n");
  EXPECT_EQ(envelope.GetType(), L"t");
  EXPECT_FALSE(envelope.IsRemote());
}

TEST_F(Envelope, NamesAndValuesWithMarkupAndQuotesComeBackUnchanged) {
  Probe sent;
  sent.name = L"a&b<c>\"d\"";
  sent.type = L"T\"<>&";
  sent.value = L"x < y & \"z\" > w";
  CScoreboardNotification envelope = EnvelopeOf(sent);
  // Inside an attribute the double quote has to be escaped too, or it would end the name early.
  EXPECT_NE(envelope.GetText().find("name=\"a&amp;b&lt;c&gt;&quot;d&quot;\""), std::string::npos)
      << envelope.GetText();

  // Over the pipe the receiver rebuilds the envelope from the request's data element.
  XMLElement request;
  // The envelope's text goes in as markup, not as escaped text, so scoreboardNotification becomes
  // a child element of data.
  ASSERT_TRUE(XMLServices::LoadFromString(L"<request name=\"$StatusReport\"><data>" + _S2W(envelope.GetText()) +
                                              L"</data></request>",
                                          request));
  XMLElement data = request.FindChild(L"data");
  CScoreboardNotification rebuilt;
  rebuilt.ReadFromRequestData(data);
  EXPECT_EQ(rebuilt.GetName(), sent.name);
  EXPECT_EQ(rebuilt.GetType(), sent.type);
  // The sender's envelope and the rebuilt one must both yield the value. A fresh Probe for each
  // keeps the second from passing on what the first one read.
  for (const CScoreboardNotification* carrier : {&envelope, &rebuilt}) {
    Probe received;
    ASSERT_TRUE(carrier->GetObject(received));
    EXPECT_EQ(received.value, sent.value);
  }
}

TEST_F(Envelope, ARequestWithoutTheEnvelopeLeavesItAsItWas) {
  CScoreboardNotification envelope(L"type", L"name");
  // In turn: data without the envelope element, an envelope without an object, and a complete
  // envelope below an element that is not data.
  for (const wchar_t* xml : {L"<data><other/></data>", L"<data><scoreboardNotification/></data>",
                             L"<notdata><scoreboardNotification><object name=\"x\"/></scoreboardNotification></notdata>"}) {
    XMLElement element;
    ASSERT_TRUE(XMLServices::LoadFromString(xml, element));
    envelope.ReadFromRequestData(element);
    EXPECT_EQ(envelope.GetName(), L"name");
    EXPECT_EQ(envelope.GetType(), L"type");
    // The text stays empty because no object was ever set, only a type and a name.
    EXPECT_EQ(envelope.GetText(), "");
  }
  // Each of the three elements fails the check exactly once.
  EXPECT_EQ(CountLogged("\"FALSE\" @ScoreboardNotification:115"), 3u);
}

// An object that writes raw markup of its own: what a faulty writer would put into an envelope.
class RawWriter : public CStreamableScoreboardNotification {
 public:
  explicit RawWriter(std::string raw) : m_raw(std::move(raw)) {}
  // Type and name match those of the configuration report, which a later test uses to read such an
  // envelope.
  std::wstring GetTypeName() const override { return L"$configuration"; }
  std::wstring GetName() const override { return L"$configuration"; }
  // This overload takes a narrow string and writes it without escaping, which lets broken markup
  // into the envelope.
  void WriteXml(CXmlWriter& writer) override { writer.WriteText(m_raw); }
  bool ReadXml(const XMLElement&) override { return true; }

 private:
  std::string m_raw;
};

TEST_F(Envelope, TextThatDoesNotReadIsSavedAndReported) {
  Sink().SetLevel(3);
  Probe refusing;
  refusing.accept = false;
  RawWriter broken("<v>unclosed");
  // A default envelope, a well-formed one that its reader refuses, and one whose markup does not
  // parse. Their names differ, so each gets a file of its own.
  const CScoreboardNotification cases[] = {CScoreboardNotification(), EnvelopeOf(refusing), EnvelopeOf(broken)};
  size_t reports = 0;
  for (const CScoreboardNotification& envelope : cases) {
    Probe probe;
    // The reader refuses as well, so the well-formed text in the second case fails too.
    probe.accept = false;
    EXPECT_FALSE(envelope.GetObject(probe)) << envelope.GetText();
    // None of these texts holds a password, so the file matches the envelope byte for byte.
    EXPECT_EQ(SavedText(), envelope.GetText());
    EXPECT_EQ(CountLogged("\"FALSE\" @ScoreboardNotification:90"), ++reports);
  }
  // Another object refusing a well-formed text fails the same way; a text of a name saved within the
  // hour is not saved again (a poster repeating it every second keeps one file), the check still fails.
  Probe reader;
  reader.accept = false;
  // All five envelopes carry the name n, which the loop above has already saved. The files stay at
  // 3 while the failed checks go from 3 to 8.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(EnvelopeOf(refusing).GetObject(reader));
  EXPECT_EQ(CountLogged("suspicious xml saved to: "), 3u);
  EXPECT_EQ(CountLogged("\"FALSE\" @ScoreboardNotification:90"), reports + 5);
  refusing.name = L"other";
  EXPECT_FALSE(EnvelopeOf(refusing).GetObject(reader));
  EXPECT_EQ(CountLogged("suspicious xml saved to: "), 4u) << "another name is saved";
}

TEST_F(Envelope, ASavedTextKeepsCredentialsOut) {
  Sink().SetLevel(3);
  // The unfinished prop at the end keeps the text from parsing, and that failure is what gets it
  // saved.
  RawWriter leaking(
      "<prop n=\"proxy_password\">hunter2</prop>\n<prop n=\"proxy_user\">bob</prop>\n"
      "<proxyPassword>pa55</proxyPassword><proxyPassword></proxyPassword><prop");
  CScoreboardNotification envelope = EnvelopeOf(leaking);
  CScoreboardConfigurationReport report;
  EXPECT_FALSE(envelope.GetObject(report));
  const std::string saved = SavedText();
  EXPECT_EQ(saved.find("hunter2"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<prop n=\"proxy_password\">********</prop>"), std::string::npos) << saved;
  // Only the password's value is masked. The user name stays readable, and an empty proxyPassword
  // stays empty, so the file still shows whether one was set.
  EXPECT_NE(saved.find("<prop n=\"proxy_user\">bob</prop>"), std::string::npos) << saved;
  // The network configuration's report carries its proxy passwords as elements.
  EXPECT_NE(saved.find("<proxyPassword>********</proxyPassword><proxyPassword></proxyPassword><prop"), std::string::npos)
      << saved;
  // Only its owner may read it: group and others get no access at all.
  struct stat st {};
  ASSERT_EQ(stat(Posix(SavedName()).c_str(), &st), 0);
  // The mask 0077 covers the group and other bits: mode 0600 gives 0, while 0644 would give 044
  // and fail.
  EXPECT_EQ(st.st_mode & 0077, 0u) << std::oct << st.st_mode;
  EXPECT_EQ(st.st_mode & 0600, 0600u) << std::oct << st.st_mode;
}

TEST_F(Envelope, FieldsLeaveOutEmptyZeroAndFalseAndReadBackSigned) {
  CUtf8StreamMem out;
  {
    CXmlWriter writer(out, true, false);
    // Passing false leaves the start tag open for the attributes, and CloseStartTag ends it. The
    // elements made with true below take their text at once.
    writer.StartElement(std::wstring(L"object"), false);
    writer.WriteAttribute(std::wstring(L"n"), static_cast<int64_t>(-1));
    writer.WriteAttribute(std::wstring(L"b"), std::wstring(L"true"));
    writer.WriteAttribute(std::wstring(L"c"), std::wstring(L"True"));
    writer.CloseStartTag();
    // Of the seven fields written here, empty, zero and no leave no trace in the text. Reading a
    // missing field gives the same empty, 0 or false, so nothing is lost.
    WriteTextField(writer, L"empty", L"");
    WriteNumberField(writer, L"zero", 0);
    WriteBoolField(writer, L"no", false);
    WriteTextField(writer, L"text", L"a<b");
    WriteNumberField(writer, L"minus", -1);
    // The lowest 64-bit value has no positive counterpart, so code that handled sign and digits
    // apart could overflow on it.
    WriteNumberField(writer, L"big", INT64_MIN);
    WriteBoolField(writer, L"yes", true);
    // WriteBoolField writes nothing but true, so the other spellings are put in by hand.
    writer.StartElement(std::wstring(L"upper"), true);
    writer.WriteText(L"True");
    writer.EndElement();
    writer.StartElement(std::wstring(L"one"), true);
    writer.WriteText(L"1");
    writer.EndElement();
    writer.EndElement();
  }
  EXPECT_EQ(out.GetText(),
            "<object n=\"-1\" b=\"true\" c=\"True\"><text>a&lt;b</text>\n<minus>-1</minus>\n"
            "<big>-9223372036854775808</big>\n<yes>true</yes>\n<upper>True</upper>\n<one>1</one>\n</object>\n");
  XMLElement object;
  ASSERT_TRUE(XMLServices::LoadFromString(_S2W(out.GetText()), object));
  EXPECT_EQ(ReadTextField(object, L"empty"), L"");
  EXPECT_EQ(ReadNumberField(object, L"zero"), 0);
  EXPECT_FALSE(ReadBoolField(object, L"no"));
  EXPECT_EQ(ReadTextField(object, L"text"), L"a<b");
  EXPECT_EQ(ReadNumberField(object, L"minus"), -1);
  EXPECT_EQ(ReadNumberField(object, L"big"), INT64_MIN);
  // Text that is not a number reads as 0, so a caller cannot tell it from a missing field.
  EXPECT_EQ(ReadNumberField(object, L"text"), 0);
  EXPECT_TRUE(ReadBoolField(object, L"yes"));
  // Only the exact lower-case true counts: True and 1 both read as false, and the attributes b and
  // c follow the same rule.
  EXPECT_FALSE(ReadBoolField(object, L"upper"));
  EXPECT_FALSE(ReadBoolField(object, L"one"));
  EXPECT_EQ(ReadNumberAttribute(object, L"n"), -1);
  EXPECT_EQ(ReadNumberAttribute(object, L"missing"), 0);
  EXPECT_TRUE(ReadBoolAttribute(object, L"b"));
  EXPECT_FALSE(ReadBoolAttribute(object, L"c"));
}

}  // namespace
}  // namespace tarvo::test
