/*
 * Exercises BootstrapVerify, which turns a VerifyBootstrapConfig into a verify use case together
 * with the store and metrics it was wired with, and ValidateRunExists against that store. The
 * failure test shows that a missing state path is reported before the destination is looked at,
 * and that a destination reader failure comes back prefixed with "failed to create destination
 * reader: ". The success test checks which objects the use case shares with the bootstrap result
 * and that Close can be called twice.
 */
#include "transfer/application/di/verify.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace velkor::di {
namespace {

TEST(DiBootstrapVerifyTest, Failures) {
  VerifyBootstrapConfig cfg;
  cfg.Destination.Kind = kEndpointLocal;
  cfg.Destination.Root = "/x";
  EXPECT_EQ(BootstrapVerify(cfg).error().Text(), "state path is required");

  testing::TempDir tmp;
  cfg.StatePath = tmp.str() + "/state.db";
  // The destination is reset to a default EndpointConfig so the local Root set above does not
  // carry over into the S3 configuration.
  cfg.Destination = EndpointConfig{};
  cfg.Destination.Kind = kEndpointS3;
  cfg.Destination.Endpoint = "127.0.0.1:1";
  cfg.Destination.Bucket = "b";
  cfg.Destination.AuthMode = "keyring";  // never resolved here
  auto r = BootstrapVerify(cfg);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("failed to create destination reader: "))
      << r.error().Text();
}

TEST(DiBootstrapVerifyTest, WiresTheUseCaseAndChecksTheRun) {
  testing::TempDir tmp;
  VerifyBootstrapConfig cfg;
  cfg.StatePath = tmp.str() + "/state.db";
  cfg.Destination.Kind = kEndpointLocal;
  cfg.Destination.Root = tmp.str();
  // Output mode values are bit flags, so they combine with bitwise OR.
  cfg.OutputMode = kOutputSilent | kOutputAlways;
  auto r = BootstrapVerify(cfg);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_NE(r->Verify, nullptr);
  // The use case's Tasks and Observ are the same objects the result exposes as Store and Metrics;
  // its Clock is left empty.
  EXPECT_EQ(r->Verify->Tasks, r->Store);
  EXPECT_EQ(r->Verify->Observ, r->Metrics);
  EXPECT_NE(r->Verify->Processor, nullptr);
  EXPECT_FALSE(r->Verify->Clock);

  // An unknown run yields an error whose text starts with the run ID it was asked about.
  Error err = ValidateRunExists(*r->Store, "ghost");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Text().starts_with("failed to get run status for ghost: ")) << err.Text();
  ASSERT_FALSE(r->Store->Start("r1", "src", "dst"));
  EXPECT_FALSE(ValidateRunExists(*r->Store, "r1"));
  // Both calls return no error, so Close can be repeated.
  EXPECT_FALSE(r->Close());
  EXPECT_FALSE(r->Close());
}

}  // namespace
}  // namespace velkor::di
