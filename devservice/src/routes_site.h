#pragma once

#include "service_context.h"

namespace httplib {
class Server;
}

namespace devservice {

// The course's website, as far as the app opens it: a checkout page per product of the web
// shop (paid through the gateway stand-in and applied by its notification), the page the
// gateway returns the buyer to, the support page and the account-deletion request.
void registerSiteRoutes(httplib::Server& server, ServiceContext& context);

}  // namespace devservice
