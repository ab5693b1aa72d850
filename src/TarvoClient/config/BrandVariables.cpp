// The brand variables' life across restarts, their update from the server's login reply, and the brand
// assets (pictures the variables give the address of) with their cache in the configuration folder.
#include "Core/CSMultiLockable.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/StringUtil.h"
#include "Core/XMLElement.h"
#include "config/BrandLoader.h"
#include "config/BrandPictureTarget.h"
#include "config/ClientConfiguration.h"
#include "config/LanguageFiles.h"
#include "config/TarvoClientSettings.h"
#include "config/WebServices.h"
#include "pictures/ProgramPictures.h"
#include "scoreboard/TarvoScoreboard.h"

namespace {

// A brand asset is a picture.
constexpr uint64_t kMaxAssetBytes = 16u << 20;

std::wstring KeyOf(const std::wstring& name) { return L"var." + name; }

// The variable's text in the element, when the element has one for it.
bool FindVariableText(const XMLElement& element, const std::wstring& name, std::wstring& text) {
  XMLElement branding = element.FindChild(L"branding");
  if (!branding.IsEmpty()) {
    for (XMLElement it = branding.ChildrenBegin(), end = branding.ChildrenEnd(); it != end; it.Next()) {
      if (!it.IsEmpty() && it.GetAttribute(L"name") == name) {
        text = it.GetText();
        return true;
      }
    }
    return false;
  }
  XMLElement child = element.FindChild(name);
  if (child.IsEmpty()) return false;
  text = child.GetText();
  return true;
}

}  // namespace

void CBrandLoader::LoadVariables() {
  CClientConfiguration* settings = g_Settings();
  if (settings == nullptr) return;
  CSMultiLockGuard guard(m_variables.GetLock());
  for (const std::wstring& name : CBrandVariables::Names()) {
    std::wstring value = settings->GetString(KeyOf(name));
    if (!value.empty()) m_variables.Set(name, value);
  }
}

void CBrandLoader::UpdateVariables(const XMLElement& element) {
  CClientConfiguration* settings = g_Settings();
  bool changed = false;
  {
    CSMultiLockGuard guard(m_variables.GetLock());
    for (const std::wstring& name : CBrandVariables::Names()) {
      std::wstring old;
      m_variables.Get(name, old);
      std::wstring text;
      if (!FindVariableText(element, name, text)) continue;
      if (text.empty() || text == old) continue;
      m_variables.Set(name, text);
      if (settings != nullptr) settings->SetValue(KeyOf(name), text, false);
      changed = true;
    }
  }
  if (changed && g_ServiceScoreboard() != nullptr) g_ServiceScoreboard()->RequestBrandReload();
}

std::wstring CBrandLoader::GetAssetFile(const std::wstring& name) {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  std::wstring folder = settings != nullptr ? settings->GetConfigFolder() : std::wstring();
  return folder + L"\\~" + name + L".jpg";
}

bool CBrandLoader::LoadAsset(const std::wstring& name, IBrandPictureTarget& picture) {
  LogClient log(L"VAR");
  // One asset load at a time: the file is deleted and downloaded again here.
  CSMultiLockGuard guard(m_variables.GetLock());
  const std::wstring file = GetAssetFile(name);
  picture.DeletePicture();
  if (picture.LoadFromFile(file)) return true;
  std::wstring address;
  if (!m_variables.Get(name, address)) {
    if (LogLevelEnabled(3)) log.Info(L"asset doesn't exist: " + name);
    return false;
  }
  DeleteOwnerOnlyFile(file);
  if (WebServices::DownloadFile(address, file, true, kMaxAssetBytes)) return picture.LoadFromFile(file);
  if (LogLevelEnabled(3)) {
    log.Info(L"unable to download asset: " + name + L", from: " + _S2W(WebServices::UrlWithoutQuery(_W2S(address))));
  }
  return false;
}

bool CBrandLoader::LoadLogo(int kind, IBrandPictureTarget& picture) {
  if (HasFeature(featureVAR) && LoadAsset(L"logo_bitmap_url", picture)) return true;
  picture.DeletePicture();
  std::wstring locale;
  GetSystemLocaleName(locale);
  if (const int id = m_BrandInterface->GetLogoId(kind, locale.c_str())) {
    if (picture.AttachBitmapResource(m_module, id)) return true;
  }
  // A brand without a logo of the kind (the neutral brand) shows the program's own.
  program_pictures::Register();
  return picture.AttachBitmapResource(nullptr, kind == logoCombined ? program_pictures::kCombinedLogo
                                                                     : program_pictures::kBasicLogo);
}
