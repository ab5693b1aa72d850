// The neutral brand: answers every query when no plug-in is loaded. Every name is empty (never null),
// every feature off, every colour white, every resource id 0 and every extension absent.
#pragma once

#include "config/BrandInterface.h"

class DummyBrand : public IBrandInterface {
 public:
  const wchar_t* GetCompanyName() override;
  const wchar_t* GetShortCompanyName() override;
  const wchar_t* GetProductName() override;
  const wchar_t* GetShortProductName() override;
  const wchar_t* GetBrandCode() override;
  bool HasFeature(int feature) override;
  const wchar_t* GetText(const wchar_t* key, const wchar_t* locale) override;
  bool IsItemHidden(int item) override;
  bool QueryOption(int option) override;
  int GetIconId(int icon) override;
  int GetLogoId(int logoKind, const wchar_t* locale) override;
  const wchar_t* GetString(int id, const wchar_t* locale) override;
  COLORREF GetColor(int index) override;
  const wchar_t* GetAddress(int kind, const wchar_t* deployment, bool secure) override;
  int GetXmlResourceId(int kind) override;
  const wchar_t* GetHtmlText(int kind, const wchar_t* locale, const wchar_t* deployment) override;
  void Init(const std::wstring& brandFile) override;
  void Shutdown() override;
  void* GetExtension(int number) override;
  int GetBitmapId(int bitmap) override;

  // The one process-wide neutral brand.
  static DummyBrand& Instance();
};
