// IDIRequestStatusNotification: how a folder handler hands the desktop-integration engine an item's
// status that arrived later than the item's query (the engine keeps it in its status cache and asks the
// shell to redraw the item), and tells it that cached statuses below a path are no longer valid.
#pragma once

#include <string>

class CDesktopIntegrationRequest;

class IDIRequestStatusNotification {
 public:
  // Stores the request's reply in the status cache; with notify set and the reply stored, the shell is
  // told to redraw the item (a folder 7 s later, a file at once). Whether it was stored.
  virtual bool OnStatusReply(CDesktopIntegrationRequest& request, bool notify) = 0;
  // Drops every cached folder whose path contains the path (UTF-8).
  virtual void OnStatusInvalidated(const std::string& path) = 0;

 protected:
  ~IDIRequestStatusNotification() = default;
};
