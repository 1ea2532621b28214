#pragma once

#include <filesystem>

#include "service_context.h"

namespace httplib {
class Server;
}

namespace devservice {

// Where the lesson videos are and where their encrypted copies and the service's lesson-key
// secret are kept (created on first use).
void configureOfflineLessons(const std::filesystem::path& dataDir, const std::filesystem::path& mediaDir);

// Lesson licences, the encrypted lesson files, and the admin switch that answers a ranged
// download from a wrong offset.
void registerOfflineRoutes(httplib::Server& server, ServiceContext& context);

}  // namespace devservice
