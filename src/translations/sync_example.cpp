/*
 * Builds the `sync` help text from one fixed raw-string template. The three translated headings
 * are its only inputs, and each fills one `{}` after a "# " marker in argument order, so swapping
 * two arguments mislabels two commands. The sample commands, flags and placeholder credentials are
 * the same for every language.
 */
#include "translations/sync_example.hpp"

#include <fmt/format.h>

namespace velkor::translations {

std::string SyncExample(std::string_view local_to_s3, std::string_view s3_to_local,
                        std::string_view aws_to_s3) {
  // The raw string opens with a newline right after R"( and ends without one. Any literal brace
  // added to this template must be doubled, or fmt reads it as a placeholder.
  return fmt::format(R"(
  # {}
  velkor sync \
    --source ./data \
    --destination s3://my-bucket/backup \
    --destination-endpoint localhost:9000 \
    --destination-access-key ACCESS_KEY \
    --destination-secret-key SECRET_KEY \
    --destination-secure=false \
    --state-path ./tmp/state.db \
    --logs-dir ./tmp/logs

  # {}
  velkor sync \
    --source s3://my-bucket/input \
    --source-endpoint localhost:9000 \
    --source-access-key ACCESS_KEY \
    --source-secret-key SECRET_KEY \
    --source-secure=false \
    --destination ./downloads \
    --state-path ./tmp/state.db \
    --logs-dir ./tmp/logs

  # {}
  velkor sync \
    --source s3://source-bucket/data \
    --source-endpoint s3.amazonaws.com \
    --source-region us-east-1 \
    --source-access-key AWS_ACCESS_KEY \
    --source-secret-key AWS_SECRET_KEY \
    --source-secure=true \
    --destination s3://my-bucket/backup \
    --destination-endpoint localhost:9000 \
    --destination-access-key ACCESS_KEY \
    --destination-secret-key SECRET_KEY \
    --destination-secure=false \
    --skip .md5 \
    --skip re:^log/ \
    --state-path ./tmp/state.db \
    --logs-dir ./tmp/logs)",
                     local_to_s3, s3_to_local, aws_to_s3);
}

}  // namespace velkor::translations
