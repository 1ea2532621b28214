#pragma once

#include <string>

#include "service_context.h"

namespace httplib {
class Server;
}

namespace devservice {

// The shop's notification address (the gateway's signed `payment.captured` events, which
// apply a payment even when no app verifies it) and the admin switches of the gateway's
// notification queue.
void registerNotificationRoutes(httplib::Server& server, ServiceContext& context);

// The gateway's side: queues the signed notification of a payment just captured.
void notifyPaymentCaptured(ServiceContext& context, const std::string& orderId, const std::string& paymentId);

}  // namespace devservice
