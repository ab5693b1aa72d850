// Tests only: GetModulePath (config/TarvoClientSettings.h), and the program folder and name after it,
// answer this path instead of the executable's, so that the files beside the program lie in the test's
// sandbox; empty gives the real one back. Set on the test's thread while nothing else asks.
#pragma once

#include <string>

void SetModulePathForTests(const std::wstring& path);
