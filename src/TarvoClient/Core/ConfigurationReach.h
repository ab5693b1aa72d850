// What the parts below the configuration (the scoreboard, the pipes) ask of it: the data folder, the
// developer-debug flag and the user-interface texts. The client settings install the answers when they
// are made; until then the folder is empty, the flag is off and every text is its default.
//
//   const std::wstring path = MakeTempFileNameIn(ConfiguredDataFolder(), L"scb", L"xml");
#pragma once

#include <string>

class IConfigurationReach {
 public:
  // The agent's data folder; empty when there is none.
  virtual std::wstring GetDataFolder() = 0;
  // Whether developer mode is on.
  virtual bool IsDeveloperDebug() = 0;
  // The user-interface text of the key, or the default text when the string table has none.
  virtual std::wstring GetUIString(const std::wstring& key, const std::wstring& defaultText) = 0;

 protected:
  ~IConfigurationReach() = default;
};

// Installs the answers (borrowed; null: none) and returns the previous ones.
IConfigurationReach* SetConfigurationReach(IConfigurationReach* reach);

std::wstring ConfiguredDataFolder();
bool ConfiguredDeveloperDebug();
std::wstring ConfiguredUIString(const std::wstring& key, const std::wstring& defaultText);

// A new name for a temporary file in the folder: folder + "\~" + the seconds since 1970 + "-" + a
// number counted up in the process + "-" + name + "." + extension. The file is not made.
std::wstring MakeTempFileNameIn(const std::wstring& folder, const std::wstring& name, const std::wstring& extension);
