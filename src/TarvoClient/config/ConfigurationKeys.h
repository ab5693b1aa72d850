// The agent configuration's built-in keys and their default values, in the order the configuration
// enters them into its defaults and lists them for the debug panel. Defaults are stored in the forms
// the store's typed getters read: "true"/"false", decimal integers, plain text.
#pragma once

#include <cstddef>

struct DefaultProperty {
  const wchar_t* pName;
  const wchar_t* value;
};

extern const DefaultProperty _defaultProps[];
extern const size_t _defaultPropsCount;  // 102
