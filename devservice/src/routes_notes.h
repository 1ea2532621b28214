#pragma once

#include "service_context.h"

namespace httplib {
class Server;
}

namespace devservice {

// Students' notes per lesson and questions per module (answers come through the admin API).
void registerNotesRoutes(httplib::Server& server, ServiceContext& context);

}  // namespace devservice
