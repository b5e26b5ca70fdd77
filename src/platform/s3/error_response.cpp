/*
 * Turns a failed S3 or STS reply into a typed Error that carries an ErrorResponse.
 * ParseErrorResponse first fills the response from the request-id, host-id and bucket-region
 * headers. If the body parses as XML, fields from the error document override them. When no code
 * came from the body, the code and message are derived from the HTTP status. Every string from the
 * server passes through CleanServerText, and ErrorStatus and ErrorCode read the typed payload back
 * out of any Error, giving 0 or "" when there is none.
 */
#include "platform/s3/error_response.hpp"

#include <fmt/format.h>

#include <pugixml.hpp>

namespace velkor::platform::s3 {

Error MakeError(ErrorResponse resp) {
  // Example: code "NoSuchKey" with an empty message gives the text "Error response code
  // NoSuchKey.".
  std::string text =
      resp.message.empty() ? fmt::format("Error response code {}.", resp.code) : resp.message;
  return Error::Typed(std::move(resp), std::move(text));
}

std::string CleanServerText(std::string_view s) {
  std::string out;
  // Cutting to the first 1024 bytes happens before the replacement, so the result never exceeds
  // 1024 bytes. Tabs and line breaks become spaces like every byte below 0x20 and 0x7f; bytes of
  // 0x80 and above pass unchanged.
  for (unsigned char c : s.substr(0, 1024)) {
    out.push_back(c < 0x20 || c == 0x7f ? ' ' : static_cast<char>(c));
  }
  return out;
}

namespace {

// Fallback code when the body named none. For 404, an empty key means the request addressed the
// bucket itself. Any other status of 500 or more becomes "InternalError"; anything else unlisted
// becomes "HTTP" plus the number, e.g. 418 gives "HTTP418".
std::string StatusCode(int status, std::string_view key) {
  switch (status) {
    case 301:
      return "PermanentRedirect";
    case 307:
      return "TemporaryRedirect";
    case 400:
      return "BadRequest";
    case 403:
      return "AccessDenied";
    case 404:
      return key.empty() ? "NoSuchBucket" : "NoSuchKey";
    case 405:
      return "MethodNotAllowed";
    case 409:
      return "Conflict";
    case 412:
      return "PreconditionFailed";
    case 416:
      return "InvalidRange";
    case 501:
      return "NotImplemented";
    case 503:
      return "SlowDown";
    default:
      return status >= 500 ? "InternalError" : fmt::format("HTTP{}", status);
  }
}

}  // namespace

Error ParseErrorResponse(int status, const Headers& headers, std::string_view body,
                         std::string_view bucket, std::string_view key) {
  ErrorResponse r;
  r.status_code = status;
  r.bucket_name = bucket;
  r.key = key;
  r.request_id = CleanServerText(headers.Get("x-amz-request-id"));
  r.host_id = CleanServerText(headers.Get("x-amz-id-2"));
  r.region = CleanServerText(headers.Get("x-amz-bucket-region"));
  pugi::xml_document doc;
  // A body that is not XML fails to load, so only the headers and status remain to go on.
  if (!body.empty() && doc.load_buffer(body.data(), body.size())) {
    pugi::xml_node e = doc.child("Error");
    // S3 puts <Error> at the document root; STS wraps it in <ErrorResponse>.
    if (!e) e = doc.child("ErrorResponse").child("Error");
    if (e) {
      r.code = CleanServerText(e.child_value("Code"));
      r.message = CleanServerText(e.child_value("Message"));
      r.resource = CleanServerText(e.child_value("Resource"));
      if (std::string id = e.child_value("RequestId"); !id.empty()) {
        r.request_id = CleanServerText(id);
      }
      // STS places RequestId beside <Error>. When present, it overrides both the header value and
      // any RequestId inside <Error>.
      if (std::string id = doc.child("ErrorResponse").child_value("RequestId"); !id.empty()) {
        r.request_id = CleanServerText(id);
      }
      if (std::string reg = e.child_value("Region"); !reg.empty()) r.region = CleanServerText(reg);
    }
  }
  if (r.code.empty()) {
    r.code = StatusCode(status, key);
    // A message from the body is kept even when the body gave no code. Example: a bodyless 403
    // gives code "AccessDenied" and message "AccessDenied (HTTP 403)".
    if (r.message.empty()) {
      r.message = fmt::format("{} (HTTP {})", r.code, status);
      if (status == 404 && !key.empty()) r.message = "The specified key does not exist.";
      if (status == 404 && key.empty()) r.message = "The specified bucket does not exist.";
    }
  }
  return MakeError(std::move(r));
}

int ErrorStatus(const Error& err) {
  const ErrorResponse* r = As<ErrorResponse>(err);
  return r ? r->status_code : 0;
}

std::string ErrorCode(const Error& err) {
  const ErrorResponse* r = As<ErrorResponse>(err);
  return r ? r->code : "";
}

}  // namespace velkor::platform::s3
