// The table of the command kinds the scheduler creates by itself for a sync item: for each kind a test
// (does the item need a command of this kind) and a create function. Kinds that other code creates
// directly do not register.
//
// The table is filled once, in a fixed order that gives each kind its index, on the first use of the
// factory (by then the host has installed the log sink, so the "Register command" lines reach its log),
// and never changes afterwards. Kinds are named by the address of their constant name text: a text of
// the same letters elsewhere is not a kind.
#pragma once

#include <cstdint>

namespace tarvo::sync {

class CCommand;
class CCommandContext;

struct SCommandKind {
  int32_t index = 0;
  // True when the context's item (the item itself, not the placeholder) needs a command of the kind.
  bool (*test)(CCommandContext* context) = nullptr;
  // A new command of the kind keyed by the context's item id; the caller owns it.
  CCommand* (*create)(CCommandContext* context) = nullptr;
};

class CCommandFactory {
 public:
  // Room in the table, and in the scheduler's table of needed kinds.
  static constexpr int32_t kCapacity = 30;

  // Appends the kind (logs "Register command: index=N kind=NAME"); registering more than the capacity
  // is a programming error and throws std::logic_error.
  static void Register(const char* name, bool (*test)(CCommandContext*), CCommand* (*create)(CCommandContext*));
  static const SCommandKind& CommandForIndex(int32_t index);
  static int32_t Count();
  // The kind's index, found by the address of the name; -1 for any other text.
  static int32_t IndexOfName(const char* name);
};

// Registers the library's kinds in their order; the factory calls it on its first use.
void RegisterCommandKinds();

}  // namespace tarvo::sync
