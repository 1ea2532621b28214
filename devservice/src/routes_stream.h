#pragma once

#include <filesystem>

#include "service_context.h"

namespace httplib {
class Server;
}

namespace devservice {

// Where the plain lesson videos are (set before the server starts).
void configureStreams(const std::filesystem::path& mediaDir);

// Online lesson streams: the plain lesson video, with ranges, to enrolled accounts.
void registerStreamRoutes(httplib::Server& server, ServiceContext& context);

}  // namespace devservice
