// The server's "agent-filtering" rules, which hold back the reporting of files that change often. A rule
// is a regular expression over a file's full path (searched without letter case) and, optionally, size
// classes with a delay in seconds. The share storage's filtering pass asks about every modified file:
//
//   filtering.ClearDirty();
//   for (Node* file : modifiedFiles) counts |= filtering.ShouldSend(file);
//   filtering.UpdateDirtyRules();
//
// A file matching a rule whose timer runs is held back (false); one let through starts its rule's timer
// at the end of the pass. The first rule whose expression matches decides. Every operation takes the
// object's lock: the rules are loaded on the protocol thread and asked on the share storage's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/CSLockable.h"
#include "win_regex.h"

class Node;
class XMLElement;

struct ShareinfoSizeRule {
  uint64_t minimum = 0;
  uint64_t maximum = 0;
  int64_t delay = 0;
};

struct ShareinfoFilterRule {
  std::wstring expression;
  int64_t defaultDelay = 0;
  std::vector<ShareinfoSizeRule> sizeRules;
  bool dirty = false;
  int64_t nextUpdate = 0;    // seconds since 1970; matching files are held back until then (inclusive)
  int64_t pendingDelay = 0;  // the largest delay that let a file through since the rules were loaded
  CRegexpW regex{L""};       // the expression compiled once, caseless
};

class CShareinfoFiltering {
 public:
  CShareinfoFiltering();
  virtual ~CShareinfoFiltering();

  // Replaces every rule by those of the document; a root other than "agent-filtering" leaves none.
  void Load(const XMLElement& root);
  // True when the node's change may count as a change now. The second form asks at the given time
  // (seconds since 1970); the first at the clock's.
  bool ShouldSend(Node* node);
  bool ShouldSend(Node* node, int64_t now);
  // Before a filtering pass.
  void ClearDirty();
  // After a filtering pass: the rules that let a file through hold the next ones back from now on.
  void UpdateDirtyRules();
  void UpdateDirtyRules(int64_t now);

  size_t GetRuleCount();

 private:
  CSLockable m_lock;  // guards the two below
  bool m_dirty = false;
  std::vector<ShareinfoFilterRule> m_rules;
};
