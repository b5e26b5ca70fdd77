/*
 * Tests the endpoint helpers of the command layer. They parse endpoint strings into an S3 bucket
 * and prefix or a local root, resolve and validate per-side S3 auth modes, and build endpoint
 * configurations. They also parse --version-mode values, relative durations and --match
 * expressions. Most cases are tables run in a loop, with the input streamed into each failure
 * message. Error checks compare full message text, so wording changes in the helpers must be
 * mirrored here.
 */
#include "cmd/endpoint.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/scoped_env.hpp"

namespace velkor::cmd {
namespace {

// Relative local inputs are expected to resolve against the process working directory, so expected
// roots are built from it rather than hard-coded.
std::string Cwd() { return std::filesystem::current_path().string(); }

// The scheme is case-insensitive, a triple slash moves the bucket into the path, and repeated
// slashes collapse. Percent-escapes are decoded twice: a%2520b becomes a%20b, then "a b".
// Surrounding spaces, query, fragment and user info are dropped, while a port stays part of the
// bucket, as in b:9000.
TEST(CmdEndpointURITest, S3Forms) {
  struct Case {
    const char* in;
    const char* bucket;
    const char* prefix;
  } cases[] = {
      {"s3://bucket", "bucket", ""},
      {"s3://bucket/a/b/", "bucket", "a/b/"},
      {"S3://bucket//x", "bucket", "x"},
      {"s3:///bucket/dir/sub", "bucket", "dir/sub"},
      {"s3://bucket/a%2520b", "bucket", "a b"},
      {"  s3://b:9000/p?x=1#frag ", "b:9000", "p"},
      {"s3://user@b/p", "b", "p"},
  };
  for (const Case& c : cases) {
    auto e = parseEndpointURI(c.in);
    ASSERT_TRUE(e) << c.in << ": " << e.error().Text();
    EXPECT_EQ(e->Kind, "s3") << c.in;
    EXPECT_EQ(e->Bucket, c.bucket) << c.in;
    EXPECT_EQ(e->Prefix, c.prefix) << c.in;
    EXPECT_EQ(e->Root, "") << c.in;
  }
}

TEST(CmdEndpointURITest, LocalForms) {
  testing::ScopedEnv home("HOME", "/home/u");
  struct Case {
    std::string in;
    std::string root;
  } cases[] = {
      {"./data", Cwd() + "/data"}, {"data", Cwd() + "/data"},     {"~/data", "/home/u/data"},
      {"/abs//x/../y", "/abs/y"},  {"file:///data/x", "/data/x"}, {"file://data", Cwd() + "/data"},
      {"file:///a%20b", "/a b"},   {"/tmp/a://b", "/tmp/a:/b"},
  };
  for (const Case& c : cases) {
    auto e = parseEndpointURI(c.in);
    ASSERT_TRUE(e) << c.in << ": " << e.error().Text();
    EXPECT_EQ(e->Kind, "local") << c.in;
    EXPECT_EQ(e->Root, c.root) << c.in;
  }
}

// Blank input, a missing bucket, an unknown scheme and URL syntax errors are each refused. Syntax
// errors carry the endpoint text followed by the URL parser's own message.
TEST(CmdEndpointURITest, Refusals) {
  struct Case {
    const char* in;
    const char* error;
  } cases[] = {
      {"   ", "endpoint URI is required"},
      {"s3:///", "s3 URI \"s3:///\" requires a bucket name"},
      {"s3://", "s3 URI \"s3://\" requires a bucket name"},
      {"ftp://host/x", "unsupported endpoint scheme \"ftp\" in ftp://host/x"},
      {"s3://b/%zz",
       "parse endpoint \"s3://b/%zz\": parse \"s3://b/%zz\": invalid URL escape "
       "\"%zz\""},
      {"://x", "parse endpoint \"://x\": parse \"://x\": missing protocol scheme"},
      {"s3://b:x/p",
       "parse endpoint \"s3://b:x/p\": parse \"s3://b:x/p\": invalid port \":x\" "
       "after host"},
      {"s3://b/\tx",
       "parse endpoint \"s3://b/\\tx\": parse \"s3://b/\\tx\": net/url: invalid "
       "control character in URL"},
  };
  for (const Case& c : cases) {
    auto e = parseEndpointURI(c.in);
    ASSERT_FALSE(e) << c.in;
    EXPECT_EQ(e.error().Text(), c.error) << c.in;
  }
}

// Gives every S3 case a fixed endpoint address, so only the field a case changes decides the
// result.
endpointFlags S3Side(const std::string& uri) {
  endpointFlags f;
  f.URI = uri;
  f.Endpoint = "127.0.0.1:9000";
  return f;
}

// The mode stays auto until both keys are given, then becomes static. An explicit mode is returned
// exactly as written, capital letter included.
TEST(CmdEndpointFlagsTest, AuthModeResolution) {
  endpointFlags f = S3Side("s3://b");
  EXPECT_EQ(resolveAuthMode(f), "auto");
  f.AccessKey = "ak";
  EXPECT_EQ(resolveAuthMode(f), "auto");
  f.SecretKey = " ";  // not trimmed: a blank counts as given here
  EXPECT_EQ(resolveAuthMode(f), "static");
  f.AuthMode = "Static";
  EXPECT_EQ(resolveAuthMode(f), "Static");
}

// Each row starts from a fresh S3 side and applies one change. Missing flags are listed
// comma-separated with the endpoint first, and an invalid mode is refused before any missing flag
// is reported.
TEST(CmdEndpointFlagsTest, MissingFlagsPerMode) {
  struct Case {
    std::function<void(endpointFlags&)> set;
    std::string error;  // empty: passes
  } cases[] = {
      {[](endpointFlags&) {}, ""},
      {[](endpointFlags& f) { f.Endpoint = " "; },
       "source endpoint \"s3://b/p\" requires flags: --source-endpoint"},
      {[](endpointFlags& f) {
         f.Endpoint = "";
         f.AuthMode = "keyring";
       },
       "source endpoint \"s3://b/p\" requires flags: --source-endpoint, --source-secret-ref"},
      {[](endpointFlags& f) {
         f.AuthMode = "static";
         f.SecretKey = "sk";
       },
       "source endpoint \"s3://b/p\" requires flags: --source-access-key"},
      {[](endpointFlags& f) { f.AuthMode = "assume-role"; },
       "source endpoint \"s3://b/p\" requires flags: --source-role-arn"},
      {[](endpointFlags& f) { f.AuthMode = "web-identity"; },
       "source endpoint \"s3://b/p\" requires flags: --source-role-arn"},
      {[](endpointFlags& f) { f.AuthMode = "Static"; },
       "--source-auth must be one of: static, env, profile, iam, assume-role, web-identity, "
       "anonymous, auto, keyring"},
      {[](endpointFlags& f) {
         f.Endpoint = "";
         f.AuthMode = "bogus";  // refused before the list is reported
       },
       "--source-auth must be one of: static, env, profile, iam, assume-role, web-identity, "
       "anonymous, auto, keyring"},
      {[](endpointFlags& f) { f.AuthMode = "anonymous"; }, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    endpointFlags f = S3Side("s3://b/p");
    cases[i].set(f);
    Error err = validateS3Flags(f, "source");
    EXPECT_EQ(err.Text(), cases[i].error) << "case " << i;
  }
  // A local side skips the S3 checks entirely, yet an unrecognized scheme is still refused.
  endpointFlags local;
  local.URI = "/data";
  local.AuthMode = "bogus";  // a folder needs none of the S3 flags
  EXPECT_FALSE(validateS3Flags(local, "destination"));
  local.URI = "gs://x";
  EXPECT_EQ(validateS3Flags(local, "destination").Text(),
            "unsupported endpoint scheme \"gs\" in gs://x");
}

// Every S3 field set on the flags should reach the configuration, and both keys make the resolved
// mode static.
TEST(CmdEndpointFlagsTest, BuildsConfigPerKind) {
  endpointFlags f = S3Side("s3://b/pre/");
  f.AccessKey = "ak";
  f.SecretKey = "sk";
  f.SessionToken = "tok";
  f.Region = "eu-west-1";
  f.Secure = false;
  f.DisableKeepAlive = true;
  f.Profile = "p";
  f.RoleARN = "arn";
  f.RoleSession = "sess";
  f.TokenFile = "/t";
  f.SecretRef = "ref";
  auto c = buildEndpointConfig(f, "source");
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->Kind, "s3");
  EXPECT_EQ(c->Bucket, "b");
  EXPECT_EQ(c->Prefix, "pre/");
  EXPECT_EQ(c->Endpoint, "127.0.0.1:9000");
  EXPECT_EQ(c->AuthMode, "static");
  EXPECT_EQ(c->SessionToken, "tok");
  EXPECT_EQ(c->Region, "eu-west-1");
  EXPECT_FALSE(c->Secure);
  EXPECT_TRUE(c->DisableKeepAlive);
  // Concatenating p, arn, sess, /t and ref gives parnsess/tref, which checks five pass-through
  // fields in one assertion.
  EXPECT_EQ(c->Profile + c->RoleARN + c->RoleSession + c->TokenFile + c->SecretRef,
            "parnsess/tref");
  EXPECT_FALSE(c->Override);
  EXPECT_FALSE(c->SkipTags);

  // A missing address at build time yields its own message, different from the validation one
  // above.
  f.Endpoint = "";
  EXPECT_EQ(buildEndpointConfig(f, "source").error().Text(),
            "source endpoint address is required for s3://b/pre/");

  // Copies all the S3 settings onto a local path; the built configuration keeps the root and drops
  // the auth mode and keys.
  endpointFlags local = f;
  local.URI = "/srv/data";
  auto l = buildEndpointConfig(local, "destination");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->Kind, "local");
  EXPECT_EQ(l->Root, "/srv/data");
  EXPECT_EQ(l->AuthMode, "");
  EXPECT_EQ(l->AccessKey, "");

  // Build errors prefix the parser's message with the side name and "endpoint: ".
  local.URI = "ftp://x";
  EXPECT_EQ(buildEndpointConfig(local, "destination").error().Text(),
            "destination endpoint: unsupported endpoint scheme \"ftp\" in ftp://x");
}

// latest and an empty value both mean no version mode (an empty optional), and whitespace around
// the value is trimmed.
TEST(CmdVersionModeTest, Modes) {
  auto latest = parseVersionMode(" latest ");
  ASSERT_TRUE(latest);
  EXPECT_FALSE(latest->has_value());
  EXPECT_FALSE(parseVersionMode("")->has_value());
  EXPECT_EQ((*parseVersionMode("all"))->Mode, "all");

  auto since = parseVersionMode("since:2024-01-02T03:04:05.5+01:00");
  ASSERT_TRUE(since) << since.error().Text();
  EXPECT_EQ((*since)->Mode, "since");
  // The +01:00 offset is subtracted, so 03:04:05.5 local time becomes 02:04:05.5 UTC.
  EXPECT_EQ((*since)->Since.RFC3339Nano(), "2024-01-02T02:04:05.5Z");

  auto asof_time = parseVersionMode("asof:2024-01-02T00:00:00Z");
  ASSERT_TRUE(asof_time);
  EXPECT_EQ((*asof_time)->Mode, "asof");
  EXPECT_EQ((*asof_time)->Since.RFC3339(), "2024-01-02T00:00:00Z");
  // An asof timestamp is stored in Since and leaves the age duration at zero; the age forms below
  // do the reverse.
  EXPECT_EQ((*asof_time)->AsOfDuration, Duration::zero());

  using std::chrono::hours;
  // Day and week units convert to hours: 30d is 30×24 = 720, 2w is 14×24 = 336 and 1.5d is 36.
  // Standard forms such as 1h30m pass through unchanged.
  struct Age {
    const char* in;
    Duration want;
  } ages[] = {{"asof:30d", hours(720)},
              {"asof:2w", hours(336)},
              {"asof:1.5d", hours(36)},
              {"asof:36h", hours(36)},
              {"asof:1h30m", std::chrono::minutes(90)}};
  for (const Age& a : ages) {
    auto f = parseVersionMode(a.in);
    ASSERT_TRUE(f) << a.in << ": " << f.error().Text();
    EXPECT_EQ((*f)->Mode, "asof");
    EXPECT_EQ((*f)->AsOfDuration, a.want) << a.in;
    EXPECT_TRUE((*f)->Since.IsZero());
  }
}

// Messages are matched by prefix because some end with text from the timestamp or duration parser.
// LATEST fails because only surrounding whitespace is normalized, not case.
TEST(CmdVersionModeTest, Refusals) {
  struct Case {
    const char* in;
    const char* prefix;
  } cases[] = {
      {"LATEST",
       "unknown --version-mode \"LATEST\" (expected: latest, all, since:<RFC3339>, "
       "asof:<RFC3339|duration>)"},
      {"since:2024-01-02", "invalid --version-mode since timestamp: "},
      {"asof:0h",
       "invalid --version-mode asof value \"0h\": duration must be positive, got "
       "\"0h\" (expected an RFC3339 timestamp or a positive duration like 12h, 30d, "
       "2w)"},
      {"asof:-2d",
       "invalid --version-mode asof value \"-2d\": duration must be positive, got "
       "\"-2d\""},
      {"asof:xd", "invalid --version-mode asof value \"xd\": invalid duration \"xd\""},
      {"match:^a", "--version-mode match:<regexp> was removed; use --match <regexp> instead"},
  };
  for (const Case& c : cases) {
    auto f = parseVersionMode(c.in);
    ASSERT_FALSE(f) << c.in;
    EXPECT_TRUE(f.error().Text().starts_with(c.prefix)) << c.in << ": " << f.error().Text();
  }
  EXPECT_TRUE(
      parseVersionMode("since:2024-01-02").error().Text().ends_with(" (expected RFC3339 format)"));
}

// Empty input and a unit with no count get dedicated messages. nand reads as a not-a-number count
// with unit d and is refused too. 0.5w is 3.5 days, or 84 hours.
TEST(CmdVersionModeTest, RelativeDurations) {
  EXPECT_EQ(parseRelativeDuration("").error().Text(), "empty duration");
  EXPECT_EQ(parseRelativeDuration("d").error().Text(), "invalid duration \"d\"");
  EXPECT_EQ(parseRelativeDuration("nand").error().Text(), "invalid duration \"nand\"");
  EXPECT_FALSE(parseRelativeDuration("12x"));  // the standard parser's own error
  EXPECT_EQ(*parseRelativeDuration(" 0.5w "), std::chrono::hours(84));
  // A huge count saturates instead of wrapping around to a negative span.
  EXPECT_EQ(*parseRelativeDuration("1e300d"), Duration::max());
}

// A blank expression is accepted as empty, a valid one is trimmed, and a regexp that fails to
// compile is refused with a prefixed message.
TEST(CmdMatchExprTest, TrimsAndChecks) {
  EXPECT_EQ(*parseMatchExpr("   "), "");
  EXPECT_EQ(*parseMatchExpr(" ^logs/.*\\.gz$ "), "^logs/.*\\.gz$");
  auto bad = parseMatchExpr("([");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("invalid --match regexp: ")) << bad.error().Text();
}

}  // namespace
}  // namespace velkor::cmd
