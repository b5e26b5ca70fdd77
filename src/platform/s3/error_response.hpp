// The typed error of a failed S3 (or STS) request: the HTTP status and what
// the server said. Found in any error with As<ErrorResponse>(err).
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/s3/http.hpp"

namespace velkor::platform::s3 {

struct ErrorResponse {
  int status_code = 0;
  std::string code;
  std::string message;
  std::string bucket_name;
  std::string key;
  std::string resource;
  std::string request_id;
  std::string host_id;
  std::string region;
};

// An Error carrying `resp`; its text is the message, else "Error response
// code <code>.".
Error MakeError(ErrorResponse resp);

// The server's reply to a failed request. Reads the XML error document when
// the body has one (S3's <Error> or STS's <ErrorResponse>), else names the
// status (HEAD replies have no body). `bucket` and `key` say what was asked.
Error ParseErrorResponse(int status, const Headers& headers, std::string_view body,
                         std::string_view bucket, std::string_view key);

// Text from a server with control characters replaced, bounded in length.
std::string CleanServerText(std::string_view s);

// The status code of an ErrorResponse inside `err`, or 0.
int ErrorStatus(const Error& err);
// The code of an ErrorResponse inside `err`, or "".
std::string ErrorCode(const Error& err);

}  // namespace velkor::platform::s3
