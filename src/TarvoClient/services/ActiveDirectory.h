// The directory service: the server queries the directory of the PC's network and checks user names
// and passwords there. CActiveDirectoryServices is the service family "ActiveDirectory": it takes the
// three requests (srv_ad_find_results_xml, srv_ad_get_child_items_xml, srv_ad_is_authenticated) apart
// and answers them with the texts of the bridge CActiveDirectory, which carries them out through the
// directory component (win_directory.h) and turns every failure into a text for the server.
//
// Answers: a search is cl_ok with its XML, or with "API_ERROR;<HRESULT>" when the component's call
// failed, and cl_error with an empty text when the component could not be used or found nothing; a
// children request is cl_ok with its XML and cl_error on any failure; an authentication is always cl_ok
// with "<code>:<message>" (the component's outcome, or -10 and the agent's error text). Every request sets
// the score "flag.active.directory", which the ping reports as AD=1.
//
// The password of an authentication is never logged, kept or sent back: only the user and the domain
// appear in the log, and the bridge's copies are wiped once the component has them.
#pragma once

#include <string>

#include "Core/engine/EngineForServices.h"
#include "protocol/ProtocolHandlerBase.h"

// An engine of the service role without state or behaviour of its own; its operations are plain
// functions, each with a new instance of the component, and run on the caller's thread.
class CActiveDirectory : public CTarvoEngineForServices {
 public:
  explicit CActiveDirectory(CServiceEngineBase* owner) : CTarvoEngineForServices(owner, L"CActiveDirectory") {}
  void Start() override {}
  void OnShutdown() override {}

  // True when the result text is not empty.
  static bool FindResultsXml(const std::wstring& query, std::wstring& result);
  // True only when the component delivered the children.
  static bool GetChildItemsXml(const std::wstring& distinguishedName, bool resolveReferences, std::wstring& result);
  // Always true; the outcome is in the result text.
  static bool Authenticate(const std::wstring& userName, const std::wstring& password, std::wstring& result,
                           const std::wstring& domain);
};

class CActiveDirectoryServices : public CProtocolHandlerBase {
 public:
  explicit CActiveDirectoryServices(IProtocolDispatcherInterfaceCallback* dispatcher)
      : CProtocolHandlerBase(dispatcher) {}
  // The three handlers for 193, 194 and 195, in that order; no error handler.
  void RegisterHandlers() override;

 private:
  // Answers the request: SendOk with the text when the operation succeeded, else SendError.
  bool Answer(bool ok, const std::wstring& text, const CTarvoMessage& request);

  class c_m_SrvAdFindResultsXml : public IProtocolHandler {
   public:
    explicit c_m_SrvAdFindResultsXml(CActiveDirectoryServices* family) : m_pFamily(family) {}
    bool Handle(CTarvoMessage& message) override;

   private:
    CActiveDirectoryServices* m_pFamily;
  };
  class c_m_SrvAdGetChildItemsXml : public IProtocolHandler {
   public:
    explicit c_m_SrvAdGetChildItemsXml(CActiveDirectoryServices* family) : m_pFamily(family) {}
    bool Handle(CTarvoMessage& message) override;

   private:
    CActiveDirectoryServices* m_pFamily;
  };
  class c_m_SrvAdIsAuthenticated : public IProtocolHandler {
   public:
    explicit c_m_SrvAdIsAuthenticated(CActiveDirectoryServices* family) : m_pFamily(family) {}
    bool Handle(CTarvoMessage& message) override;

   private:
    CActiveDirectoryServices* m_pFamily;
  };

  c_m_SrvAdFindResultsXml m_find{this};
  c_m_SrvAdGetChildItemsXml m_children{this};
  c_m_SrvAdIsAuthenticated m_authenticate{this};
};
