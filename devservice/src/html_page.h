#pragma once

#include <string>

#include <httplib.h>

namespace devservice {

// A small page of the service's stand-ins (Google's consent, the gateway's checkout) with
// `body` as its HTML, which the caller has escaped.
std::string pageHtml(const std::string& title, const std::string& body);

// Sends a page that nothing on it can run or load from: everything echoed is escaped, and
// a policy backs that up. Never cached or framed.
void sendPage(httplib::Response& res, int status, const std::string& title, const std::string& body);

}  // namespace devservice
