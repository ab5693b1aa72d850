// A project list whose requests ask nobody: the test hands it its projects with OnProjectListReceived.
#pragma once

#include <string>

#include "synchost/SyncProjectList.h"

namespace tarvo::test {

class FixedProjectList : public CSyncProjectList {
 public:
  bool RequestAllProjects(bool, const std::wstring&) override { return true; }
  bool RequestSubscribedProjects(bool, const std::wstring&) override { return true; }
  bool RequestNotSubscribedProjects(bool, const std::wstring&) override { return true; }
};

}  // namespace tarvo::test
