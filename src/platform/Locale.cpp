// The user's locale name from the POSIX locale variables, in the form Windows names locales.
#include <cwchar>
#include <string>

#include "SettingsInternal.h"
#include "win_error.h"
#include "win_locale.h"

namespace {

// glibc's order for the messages category: LC_ALL overrides LC_MESSAGES, which overrides LANG.
std::wstring UserLocaleName() {
  std::string value;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    value = platform::Setting(name);
    if (!value.empty()) break;
  }
  const size_t cut = value.find_first_of(".@");
  if (cut != std::string::npos) value.resize(cut);
  if (value.empty() || value == "C" || value == "POSIX" ||
      value.size() >= static_cast<size_t>(LOCALE_NAME_MAX_LENGTH)) {
    return L"en-US";
  }
  std::wstring name;
  for (char c : value) name += c == '_' ? L'-' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  return name;
}

}  // namespace

int GetUserDefaultLocaleName(LPWSTR localeName, int cchLocaleName) {
  if (!localeName || cchLocaleName < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::wstring name = UserLocaleName();
  if (name.size() >= static_cast<size_t>(cchLocaleName)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::wmemcpy(localeName, name.c_str(), name.size() + 1);
  return static_cast<int>(name.size() + 1);
}
