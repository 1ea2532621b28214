#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "service_context.h"
#include "store.h"

namespace devservice {

// The computer's fields of a sign-in request (deviceFingerprint, deviceName, platform);
// BadRequest when one is missing or mistyped.
DeviceSignIn deviceSignInFrom(const nlohmann::json& body, const httplib::Request& req);

// What every way of signing in shares once the student is known: the computer is
// registered within the account's two places, and the answer is a new token and the
// user, or the device-limit refusal.
void completeSignIn(ServiceContext& context, const Account& account, const DeviceSignIn& device,
                    httplib::Response& res);

}  // namespace devservice
