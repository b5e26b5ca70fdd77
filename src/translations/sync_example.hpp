// The `sync` help example, shared by the catalogs: the commands are the same
// in every language, only the three comment lines are translated.
#pragma once

#include <string>
#include <string_view>

namespace velkor::translations {

// Three examples (local folder to S3, S3 to local folder, AWS S3 to another
// S3 server with skip entries), each introduced by "  # " and its comment;
// the text starts with a line break.
std::string SyncExample(std::string_view local_to_s3, std::string_view s3_to_local,
                        std::string_view aws_to_s3);

}  // namespace velkor::translations
