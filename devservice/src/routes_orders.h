#pragma once

#include "service_context.h"

namespace httplib {
class Server;
}

namespace devservice {

// The payment gateway's role (creating orders, the hosted checkout page at
// /dev-gateway/checkout and its report to the app's loopback address), the app's
// verification and orders list, and their admin switches.
void registerOrderRoutes(httplib::Server& server, ServiceContext& context);

}  // namespace devservice
