// A scoreboard notification travels as an envelope, CScoreboardNotification: the notification's name and
// type and the object's XML text, so that the scoreboard can queue it, hand it to subscribers and send it
// to the peer engine without knowing the object's class. Every object that travels implements
// IStreamableScoreboardNotification; a subscriber that wants the content makes an empty object of the
// class the name calls for and lets it read itself from the envelope:
//
//   void OnScoreboardNotification(const CScoreboardNotification& envelope) override {
//     if (envelope.GetName() != L"request.agent.exit") return;
//     CScoreboardParameterList list;
//     if (envelope.GetObject(list)) Exit(list.GetString(L"reason"));
//   }
//
// The envelope's text is, byte for byte (UTF-8, no declaration):
//
//   <scoreboardNotification><object name="N" type="T" time="S">content</object>LF</scoreboardNotification>LF
//
// with S the seconds since 1970 at posting (64-bit; informative, no reader uses it). An envelope is a plain
// value without locks: queues hold copies, each used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

class CScoreboard;
class CXmlWriter;
class XMLElement;

// An object that can travel in an envelope.
class IStreamableScoreboardNotification {
 public:
  virtual ~IStreamableScoreboardNotification() = default;
  // Posts this object on the scoreboard (its content is written out at once), then calls OnPosted.
  virtual void PostTo(CScoreboard* scoreboard) = 0;
  // Called after posting.
  virtual void OnPosted() = 0;
  // The object's type (its class name, or a report's name).
  virtual std::wstring GetTypeName() const = 0;
  // The notification's name.
  virtual std::wstring GetName() const = 0;
  virtual std::wstring GetText() const = 0;
  // Writes the object's own content below the envelope's "object" element.
  virtual void WriteXml(CXmlWriter& writer) = 0;
  // Rebuilds the object from the "object" element; false when the XML does not fit.
  virtual bool ReadXml(const XMLElement& object) = 0;
};

// The base of every object that travels: PostTo posts and calls OnPosted, which does nothing; GetText is
// empty. Type, name and the XML form are each class's own.
class CStreamableScoreboardNotification : public IStreamableScoreboardNotification {
 public:
  void PostTo(CScoreboard* scoreboard) override;
  void OnPosted() override {}
  std::wstring GetText() const override { return std::wstring(); }
};

class CScoreboardNotification {
 public:
  CScoreboardNotification() = default;
  // An envelope with no text yet, not remote.
  CScoreboardNotification(const std::wstring& type, const std::wstring& name);
  virtual ~CScoreboardNotification() = default;
  CScoreboardNotification(const CScoreboardNotification&) = default;
  CScoreboardNotification& operator=(const CScoreboardNotification&) = default;
  // A report's text can be megabytes: the queues move envelopes rather than copy them.
  CScoreboardNotification(CScoreboardNotification&&) noexcept = default;
  CScoreboardNotification& operator=(CScoreboardNotification&&) noexcept = default;

  // Replaces the text with the envelope XML of the object, written now; name and type stay as they are
  // (the poster sets them from the same object).
  void SetObject(IStreamableScoreboardNotification& object);
  // Parses the text and lets the object read itself from the "object" element. False when the text does
  // not parse, the root is not "scoreboardNotification", "object" is missing or the object refuses it;
  // the text is then saved to a temporary file readable by the owner only (at most once an hour per
  // notification name), with credential values masked, "suspicious xml saved to: " and the path are
  // logged, and a failed check is reported. The
  // object may be partly filled.
  bool GetObject(IStreamableScoreboardNotification& object) const;
  // Forgets which names had a text saved within the hour (tests).
  static void ForgetSavedTextsForTests();
  // Rebuilds an envelope that arrived as the data element of a pipe request: name and type from the
  // "object" element, the text as the XML library writes the "scoreboardNotification" element. When the
  // element is not "data" or lacks those children a failed check is reported and the envelope stays.
  void ReadFromRequestData(const XMLElement& data);

  const std::wstring& GetName() const { return m_Name; }
  const std::wstring& GetType() const { return m_Type; }
  // The envelope XML, UTF-8.
  const std::string& GetText() const { return m_Text; }
  // Whether the envelope came from the peer engine.
  bool IsRemote() const { return m_bRemote; }
  void SetRemote(bool remote) { m_bRemote = remote; }

 private:
  bool m_bRemote = false;
  std::string m_Text;
  std::wstring m_Name;
  std::wstring m_Type;
};

// Field writers of the reports: one element with the name holding the value, closed on its line and
// followed by a line feed. An empty text, a 0 and a false write nothing, and read back as such.
void WriteTextField(CXmlWriter& writer, const std::wstring& name, const std::wstring& text);
void WriteNumberField(CXmlWriter& writer, const std::wstring& name, int64_t value);
// "true" when set.
void WriteBoolField(CXmlWriter& writer, const std::wstring& name, bool value);

// Field readers, on the element of an object or of a record inside it.
// The text of the first child element of that name; empty when there is none.
std::wstring ReadTextField(const XMLElement& element, const std::wstring& name);
// That text as a signed decimal number (blanks, a sign, the digits up to the first other character,
// clamped to 64 bits); 0 when it is empty or not a number.
int64_t ReadNumberField(const XMLElement& element, const std::wstring& name);
// True exactly when that text is "true".
bool ReadBoolField(const XMLElement& element, const std::wstring& name);
// The attribute of that name read as ReadNumberField reads a text (0 when missing).
int64_t ReadNumberAttribute(const XMLElement& element, const std::wstring& name);
// True exactly when the attribute is "true".
bool ReadBoolAttribute(const XMLElement& element, const std::wstring& name);
