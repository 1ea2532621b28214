#include "core/AppServices.h"

namespace lumivesta {

AppServices::AppServices(AppConfig cfg)
    : config(std::move(cfg)),
      platform(registerPlatformFacilities({config.preferencesFile, config.documentsFolder})),
      devices(std::make_unique<DeviceService>(platform.deviceInfo.get(), platform.preferences.get())),
      storage(std::make_unique<SecureStorageService>(platform.preferences.get(), *devices, config.storagePassphrase,
                                                     config.storageFallbackSalt)),
      api(std::make_unique<ApiService>(*storage, ApiService::Options{config.baseUrl}))
{
}

AppServices::~AppServices() = default;

} // namespace lumivesta
