/*
 * Compares, merges and serialises permission violations. Merge calls Update on each violation
 * known to both lists, so the shared objects survive a refreshed list, along with a choice already
 * made while the actions stay the same. Encode and Decode turn a list into text and back, field by
 * field in the same order.
 */
#include "db/Permissions.h"

#include "base/TextCodec.h"

namespace tarvo::sync::perms {

const char* ActionTypeText(int32_t action) {
  static const char* const kTexts[] = {"ACTION_NONE",   "ACTION_DELETE", "ACTION_RENAME",         "ACTION_MOVE",
                                       "ACTION_CREATE", "ACTION_DELETE_DOWNLOAD", "ACTION_MOVE_DOWNLOAD"};
  // The codes run from 0 without gaps, so a code is the index of its text; kTexts must follow the
  // enum's order.
  return action >= 0 && action <= ACTION_MOVE_DOWNLOAD ? kTexts[action] : "<UNKNOWN>";
}

const char* ViolationUpdateText(int32_t update) {
  switch (update) {
    case NO_UPDATE: return "NO_UPDATE";
    case UPDATE_DISPLAY: return "UPDATE_DISPLAY";
    case REFETCH_LIST: return "REFETCH_LIST";
    default: return "<UNKNOWN>";
  }
}

bool CViolation::Update(const CViolation& newer) {
  bool changed = false;
  auto take = [&changed](auto& field, const auto& value) {
    if (field == value) return;
    field = value;
    changed = true;
  };
  take(path, newer.path);
  take(serverFileId, newer.serverFileId);
  take(permissions, newer.permissions);
  take(permissionDenied, newer.permissionDenied);
  // With equal actions, a differing parameter or selection is neither taken nor reported as a
  // change.
  if (actions == newer.actions) return changed;
  actions = newer.actions;
  parameter = newer.parameter;
  selection = newer.selection;
  return true;
}

void CViolationList::Encode(std::ostream& out) const {
  CTextEncoder encoder(out);
  encoder << static_cast<uint32_t>(m_Violations.size());
  for (const CSmartPtr<CViolation>& violation : m_Violations) {
    encoder << violation->syncItemId << violation->path << violation->serverFileId << violation->permissions
            << violation->permissionDenied << violation->actions << violation->parameter << violation->selection;
  }
}

void CViolationList::Decode(std::istream& in) {
  CTextDecoder decoder(in);
  const uint32_t count = decoder.ReadSize(m_Violations);
  for (uint32_t i = 0; i < count; ++i) {
    // Filled before it enters the list, so a throw half way leaves no partly read violation there.
    CSmartPtr<CViolation> violation = new CViolation();
    decoder >> violation->syncItemId >> violation->path >> violation->serverFileId >> violation->permissions >>
        violation->permissionDenied >> violation->actions >> violation->parameter >> violation->selection;
    if (i < m_Violations.size()) {
      m_Violations[i] = violation;
    } else {
      m_Violations.push_back(violation);
    }
  }
}

bool CViolationList::Merge(const CViolationList& newer) {
  std::vector<CSmartPtr<CViolation>> result;
  result.reserve(newer.m_Violations.size());
  bool changed = false;
  for (const CSmartPtr<CViolation>& incoming : newer.m_Violations) {
    auto known = m_Violations.begin();
    while (known != m_Violations.end() && (*known)->syncItemId != incoming->syncItemId) ++known;
    if (known == m_Violations.end()) {
      result.push_back(incoming);
      changed = true;
      continue;
    }
    // Holds the object across the erase, which drops the list's own reference.
    CSmartPtr<CViolation> kept = *known;
    // A matched violation leaves the old list, so it pairs only once and what remains at the end
    // is gone from the newer list. Ids 4, 7 merged with 7, 9 keep the object of 7, add 9 and leave
    // 4 over, so the result is true.
    m_Violations.erase(known);
    if (kept->Update(*incoming)) changed = true;
    result.push_back(kept);
  }
  if (!m_Violations.empty()) changed = true;
  m_Violations.swap(result);
  return changed;
}

}  // namespace tarvo::sync::perms
