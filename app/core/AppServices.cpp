#include "core/AppServices.h"

#include "core/NetworkAccess.h"

namespace lumivesta {

namespace {

// Before the first client exists: whom the process trusts and how it reaches the network.
const AppConfig &withNetworkConfigured(const AppConfig &config)
{
    configureProcessNetwork(config.caCertificates);
    return config;
}

} // namespace

AppServices::AppServices(AppConfig cfg)
    : config(withNetworkConfigured(cfg)),
      platform(registerPlatformFacilities({config.preferencesFile, config.documentsFolder})),
      devices(std::make_unique<DeviceService>(platform.deviceInfo.get(), platform.preferences.get())),
      storage(std::make_unique<SecureStorageService>(platform.preferences.get(), *devices, config.storagePassphrase,
                                                     config.storageFallbackSalt)),
      api(std::make_unique<ApiService>(*storage, ApiService::Options{config.baseUrl}))
{}

AppServices::~AppServices() = default;

} // namespace lumivesta
