// The session and account families: what they handle, and the requests whose answers they are told of.
#include "ProtocolServices.h"
#include "TarvoMessageTypes.h"

CCommConfigServices::CCommConfigServices(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CPlaceholderServices(dispatcher, {srv_notify_comm_config}, {}) {}

CConfigurationServices::CConfigurationServices(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CPlaceholderServices(dispatcher, {}, {}) {}

CPingServices::CPingServices(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CPlaceholderServices(dispatcher, {ping_response}, {}) {}

CMessageServices::CMessageServices(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CPlaceholderServices(dispatcher, {srv_notify_user_message, srv_close_connection, srv_execute_command}, {}) {}

CBandwidthProtocolServices::CBandwidthProtocolServices(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CPlaceholderServices(dispatcher, {srv_resp_bandwidth_fileblock}, {}) {}

CSupportServices::CSupportServices(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CPlaceholderServices(dispatcher, {srv_notify_configuration, srv_request_systemfile, srv_notify_configuration2},
                           {}) {}

CUpgradeServices::CUpgradeServices(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CPlaceholderServices(dispatcher, {srv_notify_upgrade_message, srv_notify_update_action}, {}) {}

CPremiumServices::CPremiumServices(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CPlaceholderServices(dispatcher, {srv_notify_service, srv_resp_service}, {}) {}
