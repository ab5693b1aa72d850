// Reading Desktop Entry files as the desktop reads them, for the tests of autostart entries.
#pragma once

#include <string>
#include <vector>

namespace tarvo::test {

// The value of a key of the entry ("Exec"), as written (its escapes not undone); empty when missing.
inline std::string DesktopEntryValue(const std::string& entry, const std::string& key) {
  const std::string wanted = "\n" + key + "=";
  const size_t at = entry.find(wanted);
  if (at == std::string::npos) return std::string();
  const size_t start = at + wanted.size();
  const size_t end = entry.find('\n', start);
  return entry.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The entry's Exec split as the desktop splits it: the value's escapes undone, then blanks between
// arguments, double quotes with backslash escapes inside, "%%" a percent sign.
inline std::vector<std::string> DesktopEntryExecArguments(const std::string& entry) {
  const std::string value = DesktopEntryValue(entry, "Exec");
  std::string line;
  for (size_t i = 0; i < value.size(); ++i) line += (value[i] == '\\' && i + 1 < value.size()) ? value[++i] : value[i];
  std::vector<std::string> arguments;
  std::string current;
  bool quoted = false, any = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '\\' && i + 1 < line.size()) {
      current += line[++i];
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == '%' && i + 1 < line.size() && line[i + 1] == '%') {
      current += line[++i];
    } else if (c == ' ' && !quoted) {
      if (any || !current.empty()) arguments.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
    }
  }
  if (any || !current.empty()) arguments.push_back(current);
  return arguments;
}

}  // namespace tarvo::test
