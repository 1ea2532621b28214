/*
 * Builds a small styled HTML page and sends it as a response: the title is escaped here, while the
 * body goes in unchanged, so markup in it takes effect.
 */
#include "html_page.h"

#include "url_form.h"

namespace devservice {

std::string pageHtml(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + htmlEscape(title) +
         "</title><style>"
         "body{font-family:sans-serif;background:#f6f8fa;color:#1f2328;margin:0;padding:40px}"
         "main{max-width:460px;margin:auto;background:#fff;border:1px solid #d0d7de;border-radius:8px;padding:24px}"
         "label{display:block;padding:8px 0}button{font-size:16px;padding:8px 20px;margin:12px 8px 0 0}"
         "small{color:#59636e}"
         "</style></head><body><main>" +
         body + "</main></body></html>\n";
}

void sendPage(httplib::Response& res, int status, const std::string& title, const std::string& body) {
  res.status = status;
  res.set_content(pageHtml(title, body), "text/html; charset=utf-8");
  res.set_header("Cache-Control", "no-store");
  // The inline style block needs 'unsafe-inline'; scripts and images fall under 'none'. Form
  // submission is not governed by default-src, so a form on the page can still post.
  res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  res.set_header("X-Frame-Options", "DENY");
}

}  // namespace devservice
