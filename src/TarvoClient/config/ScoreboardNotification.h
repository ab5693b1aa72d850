// What the settings store needs of the engines' scoreboards until the scoreboard subsystem exists: the
// subscriber interfaces, the scoreboard's subscription and remote-posting operations, a received
// notification, and the "$configuration" report that carries a configuration's values to the peer
// engine. The scoreboard subsystem derives its scoreboard from CScoreboard.
#pragma once

#include <map>
#include <string>

class CXmlWriter;
class XMLElement;
class CScoreboard;

// A notification that can be written as XML and read back from it.
class IStreamableScoreboardNotification {
 public:
  virtual ~IStreamableScoreboardNotification() = default;
  virtual std::wstring GetName() const = 0;
  virtual std::wstring GetType() const = 0;
  virtual void WriteXml(CXmlWriter& writer) = 0;
  // False when the element is not this notification's form.
  virtual bool ReadXml(const XMLElement& element) = 0;
};

// A notification as received: its name, type and XML text.
class CScoreboardNotification {
 public:
  CScoreboardNotification(std::wstring name, std::wstring type, std::wstring xml)
      : m_name(std::move(name)), m_type(std::move(type)), m_xml(std::move(xml)) {}
  const std::wstring& GetName() const { return m_name; }
  const std::wstring& GetType() const { return m_type; }
  const std::wstring& GetXml() const { return m_xml; }
  // Parses the XML text into the object; false when it does not load or the object rejects it.
  bool GetObject(IStreamableScoreboardNotification& object) const;

 private:
  std::wstring m_name;
  std::wstring m_type;
  std::wstring m_xml;
};

// The map of key to value a settings store publishes; name and type are both "$configuration". Its XML
// form is an element "values" holding one element "prop" per entry, the key as attribute "name" and the
// value as text.
class CScoreboardConfigurationReport : public IStreamableScoreboardNotification {
 public:
  static const wchar_t* const kName;  // "$configuration"
  void SetValues(const std::map<std::wstring, std::wstring>& values) { m_values = values; }
  void GetValues(std::map<std::wstring, std::wstring>& values) const { values = m_values; }
  std::wstring GetName() const override { return kName; }
  std::wstring GetType() const override { return kName; }
  void WriteXml(CXmlWriter& writer) override;
  bool ReadXml(const XMLElement& element) override;

 private:
  std::map<std::wstring, std::wstring> m_values;
};

class IScoreboardNotificationHandler {
 public:
  virtual ~IScoreboardNotificationHandler() = default;
  virtual void OnScoreChanged(const std::wstring& score) = 0;
  // Called on the scoreboard's delivery thread for every notification.
  virtual void OnScoreboardNotification(const CScoreboardNotification& notification) = 0;
};

// A handler that an engine attaches to its scoreboard when it starts and detaches when it stops.
class IScoreboardNotificationLink : public IScoreboardNotificationHandler {
 public:
  virtual void AttachScoreboard(CScoreboard* scoreboard) = 0;
  virtual void DetachScoreboard() = 0;
};

// The scoreboard operations the configuration layer calls.
class CScoreboard {
 public:
  virtual ~CScoreboard() = default;
  virtual void Subscribe(IScoreboardNotificationHandler* handler) = 0;
  virtual void Unsubscribe(IScoreboardNotificationHandler* handler) = 0;
  // Queues the notification for the peer engine only; the scoreboard takes ownership.
  virtual void PostRemoteNotification(IStreamableScoreboardNotification* notification) = 0;
  // Posts "notify.server_message", shown by the user interface as a server message.
  virtual void NotifyServerMessage(const std::wstring& text, const std::wstring& url, const std::wstring& linkText,
                                   int timeout, const std::wstring& delivery, const std::wstring& picture,
                                   const std::wstring& fileId) = 0;
};
