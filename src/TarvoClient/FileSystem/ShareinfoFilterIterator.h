// The filtering pass that decides whether pending tree changes are worth a change document now. It
// visits every node of every share and counts the changes; a modified file counts only when the
// server's filter rules let it through (CShareinfoFiltering), any new, deleted or renamed node always:
//
//   filtering.ClearDirty();
//   ShareinfoFilterIterator pass(filtering);
//   for (Storage* share : shares) share->Walk(pass);
//   filtering.UpdateDirtyRules();
//   bool send = pass.Conclude();
#pragma once

#include <cstdint>

#include "FileSystem/Node.h"

class CShareinfoFiltering;

class ShareinfoFilterIterator : public NodeIterator {
 public:
  // The rules are borrowed for the walk.
  explicit ShareinfoFilterIterator(CShareinfoFiltering& filtering) : m_filtering(filtering) {}
  void Visit(Node* node) override;
  // Logs the counts ("FIL") and returns whether to send: true when a new, deleted or renamed node was
  // met, else whether a modified file was let through.
  bool Conclude();

  bool m_result = false;  // a modified file was let through
  uint64_t m_changedNodes = 0;
  uint64_t m_newNodes = 0;
  uint64_t m_deletedNodes = 0;
  uint64_t m_renamedNodes = 0;

 private:
  CShareinfoFiltering& m_filtering;
};
