// The notification envelope, its XML form, the saving of texts that do not parse, and the field writers
// and readers of the reports.
#include "scoreboard/ScoreboardNotification.h"

#include <ctime>
#include <map>
#include <mutex>

#include "Core/Check.h"
#include "Core/ConfigurationReach.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/Secrets.h"
#include "Core/StringUtil.h"
#include "Core/Utf8Stream.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "scoreboard/Scoreboard.h"
#include "sddl.h"
#include "win_crt.h"
#include "win_file.h"
#include "win_sysinfo.h"

namespace {

// Whether a text of this notification that did not read may be kept: once per name an hour, so that
// a poster that repeats a bad text every second cannot fill the folder.
std::mutex g_savedTextsLock;
std::map<std::wstring, ULONGLONG> g_savedTexts;  // name -> tick of the last save

bool MaySaveSuspiciousText(const std::wstring& name) {
  constexpr ULONGLONG kHour = 3600ULL * 1000ULL;
  const ULONGLONG now = GetTickCount64();
  std::lock_guard<std::mutex> guard(g_savedTextsLock);
  auto [it, first] = g_savedTexts.emplace(name, now);
  if (first) return true;
  if (now - it->second < kHour) return false;
  it->second = now;
  return true;
}

// Keeps a text that did not parse for later study, and says where.
void SaveSuspiciousText(const std::string& text) {
  const std::wstring path = MakeTempFileNameIn(ConfiguredDataFolder(), L"XML", L"xml");
  if (!SaveOwnerOnlyFile(path, MaskCredentialsInXmlText(text))) LogClient(L"***").LastError(L"saving suspicious xml: " + path);
  if (LogLevelEnabled(3)) LogClient(L"***").Info(L"suspicious xml saved to: " + path);
}

}  // namespace

void CStreamableScoreboardNotification::PostTo(CScoreboard* scoreboard) {
  scoreboard->PostNotification(this);
  OnPosted();
}

CScoreboardNotification::CScoreboardNotification(const std::wstring& type, const std::wstring& name)
    : m_Name(name), m_Type(type) {}

void CScoreboardNotification::SetObject(IStreamableScoreboardNotification& object) {
  CUtf8StreamMem out;
  {
    CXmlWriter writer(out, true, false);
    writer.StartElement(std::wstring(L"scoreboardNotification"), true);
    writer.StartElement(std::wstring(L"object"), false);
    writer.WriteAttribute(std::wstring(L"name"), object.GetName());
    writer.WriteAttribute(std::wstring(L"type"), object.GetTypeName());
    writer.WriteAttribute(std::wstring(L"time"), static_cast<int64_t>(std::time(nullptr)));
    writer.CloseStartTag();
    object.WriteXml(writer);
    writer.EndElement();
    writer.EndElement();
  }
  m_Text = out.TakeText();
}

bool CScoreboardNotification::GetObject(IStreamableScoreboardNotification& object) const {
  // The XML library may be a COM one: it is ready on this thread for the call, whatever thread it is.
  const HRESULT com = CoInitialize(nullptr);
  bool result = false;
  XMLElement root;
  if (XMLServices::LoadFromString(_S2W(m_Text), root) && root.NodeName() == L"scoreboardNotification") {
    XMLElement element = root.FindChild(L"object");
    if (!element.IsEmpty()) result = object.ReadXml(element);
  }
  if (!result) {
    if (MaySaveSuspiciousText(m_Name)) SaveSuspiciousText(m_Text);
    Check(false, "FALSE", 90, "ScoreboardNotification");
  }
  if (com == S_OK || com == S_FALSE) CoUninitialize();
  return result;
}

void CScoreboardNotification::ForgetSavedTextsForTests() {
  std::lock_guard<std::mutex> guard(g_savedTextsLock);
  g_savedTexts.clear();
}

void CScoreboardNotification::ReadFromRequestData(const XMLElement& data) {
  if (data.NodeName() == L"data") {
    XMLElement envelope = data.FindChild(L"scoreboardNotification");
    XMLElement element = envelope.FindChild(L"object");
    if (!element.IsEmpty()) {
      m_Name = element.GetAttribute(L"name");
      m_Type = element.GetAttribute(L"type");
      m_Text = _W2S(GetNodeXml(envelope));
      return;
    }
  }
  Check(false, "FALSE", 115, "ScoreboardNotification");
}

void WriteTextField(CXmlWriter& writer, const std::wstring& name, const std::wstring& text) {
  if (text.empty()) return;
  writer.StartElement(name, true);
  writer.WriteText(XmlEscape(text));
  writer.EndElement();
}

void WriteNumberField(CXmlWriter& writer, const std::wstring& name, int64_t value) {
  if (value != 0) WriteTextField(writer, name, Int64ToWString(value, 10));
}

void WriteBoolField(CXmlWriter& writer, const std::wstring& name, bool value) {
  if (value) WriteTextField(writer, name, L"true");
}

std::wstring ReadTextField(const XMLElement& element, const std::wstring& name) {
  return element.GetChildText(name);
}

int64_t ReadNumberField(const XMLElement& element, const std::wstring& name) {
  return _wtoi64(ReadTextField(element, name).c_str());
}

bool ReadBoolField(const XMLElement& element, const std::wstring& name) {
  return ReadTextField(element, name) == L"true";
}

int64_t ReadNumberAttribute(const XMLElement& element, const std::wstring& name) {
  return _wtoi64(element.GetAttribute(name).c_str());
}

bool ReadBoolAttribute(const XMLElement& element, const std::wstring& name) {
  return element.GetAttribute(name) == L"true";
}
