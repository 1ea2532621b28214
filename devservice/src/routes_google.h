#pragma once

#include "service_context.h"

namespace httplib {
class Server;
}

namespace devservice {

// Google's role in the desktop sign-in (the consent page at /oauth/authorize, the token
// endpoint at /oauth/token), the app's sign-in with those tokens at
// /api/v1/app/auth/google, and the admin switches under /admin/google/.
void registerGoogleRoutes(httplib::Server& server, ServiceContext& context);

}  // namespace devservice
