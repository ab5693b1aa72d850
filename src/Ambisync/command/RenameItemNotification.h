// The local rename of a synced item, told to the server.
//
// CRenameItemNotification exists while an item carries notify-rename (with neither notify-dirty nor a
// conflict): it sends cl_sync_rename_file or cl_sync_rename_folder with the item's new local name. Items
// of one folder that exchange or rotate their names are untangled first: the one with the smallest id
// takes a temporary "<name> renamed <n>" on the server, the others wait for it. A project root whose new
// name another project holds on the server is sent again as "<name> 1", "<name> 2" ... (then random
// numbers from 10 to 999), skipping the names of local projects. Engine thread only.
#pragma once

#include <cstdint>
#include <string>

#include "command/Command.h"

namespace tarvo::sync {

class CRenameItemNotification : public CAgentItemCommand {
 public:
  static constexpr uint32_t kRenameFile = 162;    // cl_sync_rename_file
  static constexpr uint32_t kRenameFolder = 163;  // cl_sync_rename_folder
  // Seconds a rename waits for the holder of its name.
  static constexpr double kChainDelay = 15;
  // Seconds before a refused rename is tried again.
  static constexpr double kRetryDelay = 5;

  using CAgentItemCommand::CAgentItemCommand;
  const char* Name() const override;

  // What the outstanding request asks for (for the tests and the logs).
  const std::string& NewName() const { return m_NewName; }
  bool IsTemporaryRename() const { return m_TemporaryRename; }
  int32_t NameCounter() const { return m_NameCounter; }

 protected:
  void Execute(CCommandContext& context) override;
  void OnCommit(CCommandContext& context, const std::string& response) override;
  void OnError(CCommandContext& context, ResponseCode code, const std::string& response) override;

 private:
  // True when the rename waits for, or breaks, a chain of items that want each other's names.
  bool CheckCircularRename(CCommandContext& context);
  void SendRenameFile(CCommandContext& context);
  void SendRenameFolder(CCommandContext& context, bool numbered);
  void SendRename(CCommandContext& context, const std::string& newName);

  std::string m_NewName;
  bool m_TemporaryRename = false;
  int32_t m_NameCounter = 0;
};

}  // namespace tarvo::sync
