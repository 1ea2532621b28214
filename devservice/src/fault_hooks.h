#pragma once

#include <cstddef>

#include <httplib.h>

#include "faults.h"

namespace devservice {

// Applies the faults to every answer of the server, whatever route produced it: the
// pre-routing hook delays, strips Range, or replaces the answer; the post-routing hook
// cuts or slows the body. Routes need no code of their own to be faulted. /admin/ is never faulted.
void installFaultHooks(httplib::Server& server, FaultTable& faults);
// True for an answer a fault wrote, which must reach the client exactly as configured.
bool isInjectedAnswer(const httplib::Response& res);

// Writes the members of `members` (a JSON object) over those of a JSON object answer; any
// other answer is left as it is.
void setAnswerMembers(httplib::Response& res, const nlohmann::json& members);

// Makes the answer stop after `limit` body bytes while still announcing its full length;
// the connection is then closed. Works on plain bodies and on content providers.
void cutAnswerAfter(httplib::Response& res, std::size_t limit);
// Sends the answer's body no faster than `bytesPerSecond`, in small pieces with pauses, as
// a slow line would; the pauses end early when the service stops.
void throttleAnswer(httplib::Response& res, std::size_t bytesPerSecond, FaultTable& faults);

}  // namespace devservice
