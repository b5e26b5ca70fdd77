/*
 * Checks how checksum sidecar key names are built, pins the exact texts of the port sentinel
 * errors, and shows that ErrList carries both its cause and the listing position to resume from,
 * through Wrap. A version id of "null" or empty gives the same sidecar name as an unversioned key.
 */
#include "transfer/domain/ports/endpoint.hpp"

#include <gtest/gtest.h>

namespace velkor::ports {
namespace {

TEST(EndpointPortsTest, SidecarNames) {
  EXPECT_EQ(ChecksumKey("a/b.txt"), "a/b.txt.md5");
  // A versioned sidecar inserts ".v." plus the version id before ".md5".
  EXPECT_EQ(VersionedChecksumKey("a/b.txt", "abc"), "a/b.txt.v.abc.md5");
  EXPECT_EQ(VersionedChecksumKey("k", "null"), "k.md5");
  EXPECT_EQ(VersionedChecksumKey("k", ""), "k.md5");
}

TEST(EndpointPortsTest, SentinelTexts) {
  EXPECT_EQ(ErrDestinationExists().Text(), "destination object already exists");
  EXPECT_EQ(ErrMultipartNotSupported().Text(), "multipart not supported for filesystem");
  EXPECT_EQ(ErrVersioningNotSupported().Text(), "versioning not supported by this adapter");
  EXPECT_EQ(ErrSecretNotFound().Text(), "not found");
  // Sentinels compare equal across calls, which is what lets Is match them.
  EXPECT_TRUE(ErrDestinationExists() == ErrDestinationExists());
}

TEST(EndpointPortsTest, ErrListCarriesResumePointAndCause) {
  const Error cause = Error::New("connection reset");
  ListInput from;
  from.StartAfter = "k42";
  from.StartVersionID = "v7";
  // Wrapping prefixes the text but leaves the cause reachable through Is. As still finds the
  // ErrList, with its resume point intact.
  Error err = Wrap(NewErrList(cause, from), "plan");
  EXPECT_EQ(err.Text(), "plan: connection reset");
  EXPECT_TRUE(Is(err, cause));
  const ErrList* list = As<ErrList>(err);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->ResumeFrom.StartAfter, "k42");
  EXPECT_EQ(list->ResumeFrom.StartVersionID, "v7");
  // An ErrList built with an empty cause has empty text.
  EXPECT_EQ(NewErrList(Error(), {}).Text(), "");
}

}  // namespace
}  // namespace velkor::ports
