/*
 * Loads sets of file masks, tracks which of them are selected and decides whether a path belongs
 * to them. LoadCatalog builds the sets from XML, SetCatalog stores them twice, and ReadXml or
 * ResetToDefaults then marks the selection in the working copy. The selection lives in two places:
 * the selected flags, which IsInSelectedSets goes by, and m_SelectedIds, which WriteXml and Equals
 * use. A change to one does not reach the other by itself.
 */
#include "backup/BackupSet.h"

#include <list>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "config/BrandLoader.h"
#include "shlwapi.h"

namespace {

// The masks of a file type: an included type's text splits at runs of ";", "," and blanks, an excluded
// type's at each "," and ";" with empty pieces and blanks kept. A text that gives no piece is one mask.
std::vector<std::wstring> SplitMasks(const std::wstring& text, bool included) {
  std::list<std::wstring> pieces;
  SplitString(text, included ? L";, " : L",;", pieces);
  std::vector<std::wstring> masks;
  for (std::wstring& piece : pieces)
    if (!included || !piece.empty()) masks.push_back(std::move(piece));
  // A text made only of separators ends up here: an included ";;" loses its empty pieces and is
  // kept whole as a single mask.
  if (masks.empty() && !text.empty()) masks.push_back(text);
  return masks;
}

void ReadFileTypes(const XMLElement& list, bool included, std::vector<FileType>& types) {
  XMLElement fileTypes = list.FindChild(L"FileTypes");
  for (XMLElement it = fileTypes.ChildrenBegin(), end = fileTypes.ChildrenEnd(); it != end; it.Next()) {
    if (it.NodeName() != L"FileType") continue;
    FileType type;
    type.name = it.GetAttribute(L"name");
    Check(type.name.length() > 0, "ft.name.length() > 0", __LINE__, "BackupSet");
    std::wstring masks = it.GetAttribute(L"masks");
    Check(masks.length() > 0, "masks.length() > 0", __LINE__, "BackupSet");
    type.masks = SplitMasks(masks, included);
    // An included type with an empty masks text has no masks and is dropped, so it cannot make the
    // include list look filled.
    if (!type.masks.empty()) types.push_back(std::move(type));
  }
}

// One matching mask of one type is enough. The "*" of PathMatchSpecW also spans backslashes, so
// "*.jpg" matches "C:\Pictures\a.jpg".
bool AnyMaskMatches(const std::vector<FileType>& types, const std::wstring& path) {
  for (const FileType& type : types)
    for (const std::wstring& mask : type.masks)
      if (PathMatchSpecW(path.c_str(), mask.c_str())) return true;
  return false;
}

}  // namespace

// An exclude mask wins over an include mask: with "*.jpg" included and "*\cache\*" excluded,
// "C:\cache\a.jpg" does not match.
bool BackupSet::Matches(const std::wstring& path) const {
  return !include.empty() && AnyMaskMatches(include, path) && !AnyMaskMatches(exclude, path);
}

bool BackupSetCatalog::LoadCatalog(const std::wstring& path, std::vector<BackupSet>& sets) {
  XMLElement root;
  // The brand is asked only after the file failed to load, and Brand() is tested first because it
  // may give null.
  if (!XMLServices::LoadFromFile(path, root) && !(Brand() && Brand()->LoadBackupCatalog(root))) {
    LogClient("BSL").Info(L"load catalog from resource failed");
    return false;
  }
  // A document with another root still counts as loaded; it just adds no sets.
  if (root.NodeName() != L"BackupSets") return true;
  for (XMLElement it = root.ChildrenBegin(), end = root.ChildrenEnd(); it != end; it.Next()) {
    BackupSet set;
    if (ReadBackupSet(it, set)) sets.push_back(std::move(set));
  }
  return true;
}

bool BackupSetCatalog::ReadBackupSet(const XMLElement& element, BackupSet& set) {
  if (element.NodeName() != L"BackupSet") return false;
  set.m_Name = element.GetAttribute(L"name");
  Check(set.m_Name.length() > 0, "m_Name.length() > 0", __LINE__, "BackupSet");
  set.id = element.GetAttribute(L"id");
  set.readonly = element.GetAttribute(L"readonly") == L"1";
  set.selection = element.GetAttribute(L"selection") == L"1";
  set.isDefault = element.GetAttribute(L"default") == L"1";
  XMLElement include = element.FindChild(L"Include");
  // Excludes are read only along with an Include element, since Matches is false without include
  // types anyway.
  if (!include.IsEmpty()) {
    ReadFileTypes(include, true, set.include);
    XMLElement exclude = element.FindChild(L"Exclude");
    if (!exclude.IsEmpty()) ReadFileTypes(exclude, false, set.exclude);
  }
  return true;
}

void BackupSetCatalog::SetCatalog(const std::vector<BackupSet>& sets) {
  m_CatalogSets = sets;
  m_WorkingSets = sets;
}

void BackupSetCatalog::SetBackupSets(const std::vector<BackupSet>& sets) {
  m_SelectedIds.clear();
  m_WorkingSets = sets;
  for (const BackupSet& set : m_WorkingSets)
    if (set.selected) m_SelectedIds.insert(set.id);
}

// Only the flag changes here, so a caller that wants the choice saved must update m_SelectedIds
// too, as ReadXml does.
void BackupSetCatalog::SetSelected(const std::wstring& id, bool selected) {
  for (BackupSet& set : m_WorkingSets) {
    if (set.id != id) continue;
    set.selected = selected;
    return;
  }
}

void BackupSetCatalog::ReadXml(const XMLElement& element) {
  for (BackupSet& set : m_WorkingSets) set.selected = false;
  if (element.NodeName() == L"BackupSets") {
    m_SelectedIds.clear();
    for (XMLElement it = element.ChildrenBegin(), end = element.ChildrenEnd(); it != end; it.Next()) {
      if (it.IsEmpty()) continue;  // a comment or an instruction names no set
      std::wstring id = it.GetText();
      // The id is kept even when no working set has it, so WriteXml writes it back and the
      // selection survives a catalog that lacks the set.
      m_SelectedIds.insert(id);
      SetSelected(id, true);
    }
  }
  if (m_SelectedIds.empty()) ResetToDefaults();
}

void BackupSetCatalog::WriteXml(CXmlWriter& writer) const {
  for (const std::wstring& id : m_SelectedIds) {
    writer.StartElement(std::wstring(L"BackupSet"), true);
    writer.WriteText(XmlEscape(id));
    writer.EndElement();
  }
}

void BackupSetCatalog::ResetToDefaults() {
  std::set<std::wstring, Utf16Less> defaults;
  for (const BackupSet& set : m_CatalogSets)
    if (set.isDefault) defaults.insert(set.id);
  m_SelectedIds.insert(defaults.begin(), defaults.end());
  // When no set is marked default, "all" gets only its flag. m_SelectedIds gains nothing, so an
  // empty selection stays empty in the file and leads back here at the next ReadXml.
  for (BackupSet& set : m_WorkingSets) set.selected = defaults.empty() ? set.id == L"all" : defaults.count(set.id) > 0;
}

void BackupSetCatalog::Clear() {
  for (BackupSet& set : m_WorkingSets) set.selected = false;
  m_SelectedIds.clear();
}

bool BackupSetCatalog::IsInSelectedSets(const std::wstring& path) const {
  bool anySelected = false;
  for (const BackupSet& set : m_WorkingSets) {
    if (!set.selected) continue;
    if (set.Matches(path)) return true;
    anySelected = true;
  }
  // Reaching this point with a selected set means that none matched; without one there is no
  // restriction and every path passes.
  return !anySelected;
}

bool BackupSetCatalog::IsFileInSet(const std::wstring& path, const std::wstring& id) const {
  for (const BackupSet& set : m_WorkingSets)
    if (set.id == id) return set.Matches(path);
  return false;
}
