#pragma once

#include "core/ApiService.h"
#include "core/AppConfig.h"
#include "core/DeviceService.h"
#include "core/SecureStorageService.h"
#include "platform/SystemServices.h"

#include <memory>

namespace lumivesta {

// The process-wide services, built once from the settings and handed to whoever needs them.
class AppServices {
public:
    explicit AppServices(AppConfig config);
    ~AppServices();

    const AppConfig config;
    PlatformFacilities platform;
    std::unique_ptr<DeviceService> devices;
    std::unique_ptr<SecureStorageService> storage;
    std::unique_ptr<ApiService> api;
};

} // namespace lumivesta
