// The brand variables' life across restarts and their update from the server's login reply.
#include "Core/CSLockable.h"
#include "Core/XMLElement.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/ScoreboardServices.h"

namespace {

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
  CSLockGuard guard(m_variables.GetLock());
  for (const std::wstring& name : CBrandVariables::Names()) {
    std::wstring value = settings->GetString(KeyOf(name));
    if (!value.empty()) m_variables.Set(name, value);
  }
}

void CBrandLoader::UpdateVariables(const XMLElement& element) {
  CClientConfiguration* settings = g_Settings();
  bool changed = false;
  {
    CSLockGuard guard(m_variables.GetLock());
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
