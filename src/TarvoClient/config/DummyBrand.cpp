/*
 * Answers each brand query with a constant: the arguments are ignored, no state is kept, and Init
 * and Shutdown do nothing, so queries need no call before them and give the same answers at any
 * time.
 */
#include "config/DummyBrand.h"

namespace {
// The text answers all point to this one static array, so they stay valid while the module is
// loaded and must not be freed.
const wchar_t kEmpty[] = L"";
}

const wchar_t* DummyBrand::GetCompanyName() { return kEmpty; }
const wchar_t* DummyBrand::GetShortCompanyName() { return kEmpty; }
const wchar_t* DummyBrand::GetProductName() { return kEmpty; }
const wchar_t* DummyBrand::GetShortProductName() { return kEmpty; }
const wchar_t* DummyBrand::GetBrandCode() { return kEmpty; }
bool DummyBrand::HasFeature(int) { return false; }
const wchar_t* DummyBrand::GetText(const wchar_t*, const wchar_t*) { return kEmpty; }
bool DummyBrand::IsItemHidden(int) { return false; }
bool DummyBrand::QueryOption(int) { return false; }
int DummyBrand::GetIconId(int) { return 0; }
int DummyBrand::GetLogoId(int, const wchar_t*) { return 0; }
const wchar_t* DummyBrand::GetString(int, const wchar_t*) { return kEmpty; }
COLORREF DummyBrand::GetColor(int) { return 0xFFFFFF; }
const wchar_t* DummyBrand::GetAddress(int, const wchar_t*, bool) { return kEmpty; }
int DummyBrand::GetXmlResourceId(int) { return 0; }
const wchar_t* DummyBrand::GetHtmlText(int, const wchar_t*, const wchar_t*) { return kEmpty; }
void DummyBrand::Init(const std::wstring&) {}
void DummyBrand::Shutdown() {}
void* DummyBrand::GetExtension(int) { return nullptr; }
int DummyBrand::GetBitmapId(int) { return 0; }

// The object is made on the first call, which C++ makes thread-safe; callers borrow it and must
// not delete it.
DummyBrand& DummyBrand::Instance() {
  static DummyBrand brand;
  return brand;
}
