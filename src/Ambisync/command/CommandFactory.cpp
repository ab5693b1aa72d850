/*
 * Keeps a fixed-size table of command kinds in registration order, and a map from each name's
 * address to its entry. The lookups go through Factory(), whose first call runs
 * RegisterCommandKinds; that calls Register, which fills the table through RawFactory().
 */
#include "command/CommandFactory.h"

#include <map>
#include <stdexcept>
#include <string>

#include "base/SyncLog.h"

namespace tarvo::sync {

namespace {

struct SFactory {
  SCommandKind kinds[CCommandFactory::kCapacity];
  int32_t count = 0;
  // Keyed by the name's address.
  std::map<const char*, SCommandKind> names;
};

SFactory& RawFactory() {
  static SFactory factory;
  return factory;
}

// The table, filled on first use.
SFactory& Factory() {
  static const bool registered = (RegisterCommandKinds(), true);
  (void)registered;
  return RawFactory();
}

}  // namespace

void CCommandFactory::Register(const char* name, bool (*test)(CCommandContext*),
                               CCommand* (*create)(CCommandContext*)) {
  // Factory() must not be used here: its static is still being initialised while the kinds
  // register, and entering it again would be undefined.
  SFactory& factory = RawFactory();
  if (factory.count >= kCapacity) throw std::logic_error("command factory full");
  const SCommandKind kind{factory.count, test, create};
  factory.kinds[factory.count] = kind;
  ++factory.count;
  factory.names[name] = kind;
  LogInfo("Register command: index=" + std::to_string(kind.index) + " kind=" + name);
}

// The index is not checked; it must lie between 0 and Count() - 1.
const SCommandKind& CCommandFactory::CommandForIndex(int32_t index) { return Factory().kinds[index]; }

int32_t CCommandFactory::Count() { return Factory().count; }

int32_t CCommandFactory::IndexOfName(const char* name) {
  const SFactory& factory = Factory();
  const auto found = factory.names.find(name);
  return found == factory.names.end() ? -1 : found->second.index;
}

}  // namespace tarvo::sync
