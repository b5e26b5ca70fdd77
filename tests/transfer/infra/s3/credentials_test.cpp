// Credential providers against loopback peers only: every test clears AWS_*
// and points HOME and the metadata endpoints at its own temp dir and stubs.
#include "transfer/infra/s3/credentials.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "support/http_stub.hpp"
#include "support/temp_dir.hpp"
#include "transfer/infra/s3/client.hpp"

// POSIX global array of "NAME=value" strings, declared here so SetUp can list every variable set
// in the environment.
extern char** environ;

namespace velkor::s3 {
namespace {

namespace ps3 = platform::s3;

// Parses a form-encoded request body into a map. Pairs are split on '&', and a piece without '='
// is skipped. Only the value is URL-decoded, and a repeated key keeps its last value. For example,
// "Action=AssumeRole&RoleArn=arn%3Ax" gives Action → "AssumeRole" and RoleArn → "arn:x". An empty
// body or a trailing '&' yields an empty piece with no '=', which is dropped.
std::map<std::string, std::string> FormOf(const std::string& body) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  while (pos <= body.size()) {
    size_t amp = body.find('&', pos);
    std::string kv = body.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    size_t eq = kv.find('=');
    if (eq != std::string::npos) {
      out[kv.substr(0, eq)] = ps3::UrlDecode(kv.substr(eq + 1));
    }
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return out;
}

// Builds a successful STS XML reply whose element names follow the given action, carrying fixed
// assumed keys and the given expiration.
std::string StsAnswer(const std::string& action, const std::string& expiration) {
  return "<" + action + "Response><" + action +
         "Result><Credentials><AccessKeyId>ASIAASSUMED</AccessKeyId>"
         "<SecretAccessKey>assumed-secret</SecretAccessKey><SessionToken>assumed-token"
         "</SessionToken><Expiration>" +
         expiration + "</Expiration></Credentials></" + action + "Result></" + action + "Response>";
}

// Clears all AWS_* and proxy variables and points HOME at a temp dir. This lets the providers see
// only what each test sets up, and keeps loopback stub requests from going through a proxy.
class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Names are gathered first and unset afterwards, because unsetenv can change environ while the
    // loop is still walking it.
    std::vector<std::string> names;
    for (char** e = environ; *e; ++e) {
      std::string kv(*e);
      std::string name = kv.substr(0, kv.find('='));
      if (name.starts_with("AWS_") || name.ends_with("_proxy") || name.ends_with("_PROXY")) {
        names.push_back(name);
      }
    }
    for (const auto& n : names) Unset(n);
    Set("HOME", home_.str());
  }
  // Each saved variable gets its original value back, or is removed again if it was absent, so
  // tests do not leak settings into each other.
  void TearDown() override {
    for (const auto& [k, v] : saved_) {
      if (v) {
        setenv(k.c_str(), v->c_str(), 1);
      } else {
        unsetenv(k.c_str());
      }
    }
  }
  void Save(const std::string& k) {
    // Only the first Save of a name is kept. That way a variable set twice in one test is restored
    // to its value from before the test, not to the test's own earlier value.
    if (saved_.count(k)) return;
    const char* v = std::getenv(k.c_str());
    saved_[k] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  void Set(const std::string& k, const std::string& v) {
    Save(k);
    setenv(k.c_str(), v.c_str(), 1);
  }
  void Unset(const std::string& k) {
    Save(k);
    unsetenv(k.c_str());
  }
  // Builds the provider from cfg and fetches credentials once; a build error is returned
  // unchanged.
  Result<ps3::CredentialValue> Resolve(const CredentialConfig& cfg) {
    auto creds = BuildCredentials(cfg);
    if (!creds) return Fail(creds.error());
    return (*creds)->Get(Context());
  }

  velkor::testing::TempDir home_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Each config that is incomplete or unknown must fail BuildCredentials with the exact text listed.
// An empty mode with keys behaves like static: one key alone fails, while a key, secret and token
// resolve.
TEST_F(CredentialsTest, ModesRefuseIncompleteSettings) {
  struct Case {
    CredentialConfig cfg;
    std::string error;
  };
  std::vector<Case> cases = {
      {{"", "AK", "", "", "", "", "", "", "", ""},
       "static auth requires access_key and secret_key"},
      {{"bogus", "", "", "", "", "", "", "", "", ""},
       "invalid auth mode \"bogus\" (valid: static, env, profile, iam, assume-role, anonymous, "
       "auto)"},
      {{"keyring", "AK", "SK", "", "", "", "", "", "", ""},
       "auth mode keyring must be resolved to static in the di layer before building "
       "credentials"},
      {{"assume-role", "", "", "", "", "", "", "", "", ""}, "assume-role auth requires role_arn"},
      {{"assume-role", "", "SK", "", "", "arn:aws:iam::1:role/r", "", "", "", ""},
       "assume-role auth: access_key and secret_key must both be set or both be empty"},
      {{"web-identity", "", "", "", "", "", "", "", "", ""}, "web-identity auth requires role_arn"},
      {{"web-identity", "", "", "", "", "arn:aws:iam::1:role/r", "", "", "", ""},
       "web-identity auth requires --{source,destination}-token-file or "
       "AWS_WEB_IDENTITY_TOKEN_FILE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto creds = BuildCredentials(c.cfg);
    ASSERT_FALSE(creds.has_value());
    EXPECT_EQ(creds.error().Text(), c.error);
  }
  // NewClient passes the same static-auth error through, prefixed with "build credentials: ".
  auto client =
      NewClient("127.0.0.1:1", "AK", "", "", "", false, false, nullptr, "", "", "", "", "");
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().Text(),
            "build credentials: static auth requires access_key and secret_key");

  auto fixed = Resolve({"", "AK", "SK", "TOK", "", "", "", "", "", ""});
  ASSERT_TRUE(fixed.has_value());
  EXPECT_EQ(fixed->session_token, "TOK");
  auto anon = Resolve({"anonymous", "", "", "", "", "", "", "", "", ""});
  ASSERT_TRUE(anon.has_value());
  EXPECT_EQ(anon->signer_type, ps3::SignatureType::kAnonymous);
}

TEST_F(CredentialsTest, StsEndpointFollowsTheS3Endpoint) {
  struct Case {
    std::string endpoint, region, want;
  };
  for (const Case& c : std::vector<Case>{
           {"", "eu-west-1", "https://sts.eu-west-1.amazonaws.com"},
           {"s3.amazonaws.com", "us-east-1", "https://sts.us-east-1.amazonaws.com"},
           {"s3.eu-central-1.amazonaws.com", "eu-central-1",
            "https://sts.eu-central-1.amazonaws.com"},
           {"http://127.0.0.1:9000", "us-east-1", "http://127.0.0.1:9000"},
           {"https://minio.local", "us-east-1", "https://minio.local"},
           {"minio.local:9000", "us-east-1", "https://minio.local:9000"},
       }) {
    EXPECT_EQ(ResolveSTSEndpoint(c.endpoint, c.region), c.want) << c.endpoint;
  }
}

// A named profile picks its own section of the shared credentials file, and an empty profile falls
// back to [default]. An unknown profile fails and names the profile in the error.
TEST_F(CredentialsTest, EnvironmentSharedFileAndChain) {
  home_.Write(".aws/credentials",
              "[default]\naws_access_key_id = FILEDEFAULT\naws_secret_access_key = fs1\n"
              "# comment\n[work]\naws_access_key_id=FILEWORK\naws_secret_access_key=fs2\n"
              "aws_session_token=ft2\n");
  auto work = Resolve({"profile", "", "", "", "work", "", "", "", "", ""});
  ASSERT_TRUE(work.has_value()) << work.error().Text();
  EXPECT_EQ(work->access_key_id, "FILEWORK");
  EXPECT_EQ(work->session_token, "ft2");
  EXPECT_EQ(Resolve({"profile", "", "", "", "", "", "", "", "", ""})->access_key_id, "FILEDEFAULT");
  auto missing = Resolve({"profile", "", "", "", "nope", "", "", "", "", ""});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().Text().find("no profile \"nope\""), std::string::npos);

  // Turning metadata off stops the auto chain from probing an instance endpoint when the earlier
  // sources are empty.
  Set("AWS_EC2_METADATA_DISABLED", "true");
  // Chain order: given keys, environment, shared file, role endpoint.
  EXPECT_EQ(Resolve({"auto", "", "", "", "", "", "", "", "", ""})->access_key_id, "FILEDEFAULT");
  Set("AWS_ACCESS_KEY_ID", "ENVKEY");
  Set("AWS_SECRET_ACCESS_KEY", "envsecret");
  Set("AWS_SESSION_TOKEN", "envtoken");
  EXPECT_EQ(Resolve({"auto", "", "", "", "", "", "", "", "", ""})->access_key_id, "ENVKEY");
  EXPECT_EQ(Resolve({"auto", "GIVEN", "g", "", "", "", "", "", "", ""})->access_key_id, "GIVEN");
  auto env = Resolve({"env", "", "", "", "", "", "", "", "", ""});
  EXPECT_EQ(env->session_token, "envtoken");

  // Nothing anywhere: requests go unsigned.
  Unset("AWS_ACCESS_KEY_ID");
  std::filesystem::remove(home_.path() / ".aws/credentials");
  // The secret and the token are still set, but with no access key id the environment source is
  // skipped. With the file gone too, auto mode ends with anonymous, unsigned credentials.
  auto none = Resolve({"auto", "", "", "", "", "", "", "", "", ""});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->signer_type, ps3::SignatureType::kAnonymous);
}

// The metadata stub serves three steps. A PUT for a session token, which must ask for a 21600s
// lifetime. A GET on the bare path, which lists the role name with a trailing newline. A GET on
// that role, which returns the keys. Both GETs must carry the session token, and a second match of
// exactly "web-role" shows the trailing newline was trimmed.
TEST_F(CredentialsTest, InstanceMetadataWithSessionToken) {
  velkor::testing::HttpStub imds;
  std::mutex mu;
  std::vector<std::string> tokens_seen;
  imds.server().Put("/latest/api/token", [](const httplib::Request& req, httplib::Response& res) {
    EXPECT_EQ(req.get_header_value("X-aws-ec2-metadata-token-ttl-seconds"), "21600");
    res.set_content("imds-session", "text/plain");
  });
  imds.server().Get("/latest/meta-data/iam/security-credentials/(.*)",
                    [&](const httplib::Request& req, httplib::Response& res) {
                      std::lock_guard lock(mu);
                      tokens_seen.push_back(req.get_header_value("X-aws-ec2-metadata-token"));
                      if (std::string(req.matches[1]).empty()) {
                        res.set_content("web-role\n", "text/plain");
                        return;
                      }
                      EXPECT_EQ(req.matches[1], "web-role");
                      res.set_content(R"({"AccessKeyId":"ASIAIMDS","SecretAccessKey":"imds-secret",
                        "Token":"imds-token","Expiration":"2030-01-01T00:00:00Z"})",
                                      "application/json");
                    });
  imds.Start();
  Set("AWS_EC2_METADATA_SERVICE_ENDPOINT", imds.Url());
  auto v = Resolve({"iam", "", "", "", "", "", "", "", "", ""});
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  EXPECT_EQ(v->access_key_id, "ASIAIMDS");
  EXPECT_EQ(v->session_token, "imds-token");
  EXPECT_EQ(v->expiration.RFC3339(), "2030-01-01T00:00:00Z");
  EXPECT_EQ(tokens_seen, (std::vector<std::string>{"imds-session", "imds-session"}));
}

// The container endpoint needs the Authorization value read from the token file. The stub compares
// the value exactly, so the file's trailing newline must be stripped.
TEST_F(CredentialsTest, ContainerEndpointOnlyOverLoopbackOrHttps) {
  velkor::testing::HttpStub ecs;
  ecs.server().Get("/creds", [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") != "container-secret") {
      res.status = 401;
      return;
    }
    res.set_content(R"({"AccessKeyId":"ASIAECS","SecretAccessKey":"ecs-secret","Token":"ecs-token",
                        "Expiration":"2030-01-01T00:00:00Z"})",
                    "application/json");
  });
  ecs.Start();
  home_.Write("token", "container-secret\n");
  Set("AWS_CONTAINER_CREDENTIALS_FULL_URI", ecs.Url() + "/creds");
  Set("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", (home_.path() / "token").string());
  auto v = Resolve({"iam", "", "", "", "", "", "", "", "", ""});
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  EXPECT_EQ(v->access_key_id, "ASIAECS");

  // Plain HTTP to another host would hand the token to the network.
  Set("AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://192.0.2.1/creds");
  auto refused = Resolve({"iam", "", "", "", "", "", "", "", "", ""});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().Text().find("https or a loopback host"), std::string::npos);
  EXPECT_EQ(refused.error().Text().find("container-secret"), std::string::npos);
}

// An STS peer recording what it was sent.
class StsStub {
 public:
  // Records the target, parsed form and Authorization header of every POST. A request for the role
  // ".../denied" gets a 403 STS error carrying AccessDenied and "not allowed". Any other request
  // gets a success reply for the action it named.
  explicit StsStub(std::string expiration = "2030-01-01T12:00:00Z") {
    stub_.server().Post("/",
                        [this, expiration](const httplib::Request& req, httplib::Response& res) {
                          std::lock_guard lock(mu_);
                          targets.push_back(req.target);
                          forms.push_back(FormOf(req.body));
                          auth.push_back(req.get_header_value("Authorization"));
                          std::string action = forms.back()["Action"];
                          if (forms.back()["RoleArn"] == "arn:aws:iam::1:role/denied") {
                            res.status = 403;
                            res.set_content(
                                "<ErrorResponse><Error><Type>Sender</Type><Code>AccessDenied</Code>"
                                "<Message>not allowed</Message></Error><RequestId>R1</RequestId>"
                                "</ErrorResponse>",
                                "text/xml");
                            return;
                          }
                          res.set_content(StsAnswer(action, expiration), "text/xml");
                        });
    stub_.Start();
  }
  std::string Url() const { return stub_.Url(); }
  std::mutex mu_;
  std::vector<std::string> targets;
  std::vector<std::map<std::string, std::string>> forms;
  std::vector<std::string> auth;

 private:
  velkor::testing::HttpStub stub_;
};

// The web-identity token goes in the form body, never in the request target. The file is read
// again on each fetch: after Expire, the second call sends the new contents. The first file's
// trailing newline is dropped before sending.
TEST_F(CredentialsTest, WebIdentityTokenTravelsInTheBodyAndIsReadForEachCall) {
  StsStub sts;
  home_.Write("jwt", "first-jwt\n");
  Set("AWS_WEB_IDENTITY_TOKEN_FILE", (home_.path() / "jwt").string());
  auto creds = BuildCredentials(
      {"web-identity", "", "", "", "", "arn:aws:iam::1:role/web", "", "", sts.Url(), ""});
  ASSERT_TRUE(creds.has_value()) << creds.error().Text();
  auto v = (*creds)->Get(Context());
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  EXPECT_EQ(v->access_key_id, "ASIAASSUMED");
  EXPECT_EQ(v->session_token, "assumed-token");
  home_.Write("jwt", "second-jwt");
  (*creds)->Expire();
  ASSERT_TRUE((*creds)->Get(Context()).has_value());

  ASSERT_EQ(sts.forms.size(), 2u);
  EXPECT_EQ(sts.forms[0]["Action"], "AssumeRoleWithWebIdentity");
  EXPECT_EQ(sts.forms[0]["WebIdentityToken"], "first-jwt");
  EXPECT_EQ(sts.forms[1]["WebIdentityToken"], "second-jwt");
  EXPECT_TRUE(sts.forms[0]["RoleSessionName"].starts_with("velkor-"));
  for (const auto& t : sts.targets) EXPECT_EQ(t.find("jwt"), std::string::npos) << t;

  // An unreadable token file does not stop BuildCredentials; the failure appears only at Get, with
  // the file path quoted in the message.
  Set("AWS_WEB_IDENTITY_TOKEN_FILE", (home_.path() / "missing").string());
  auto unreadable = BuildCredentials(
      {"web-identity", "", "", "", "", "arn:aws:iam::1:role/web", "", "", sts.Url(), ""});
  auto err = (*unreadable)->Get(Context());
  ASSERT_FALSE(err.has_value());
  EXPECT_TRUE(err.error().Text().starts_with("read web-identity token file \"" +
                                             (home_.path() / "missing").string() + "\": "));
}

// The AssumeRole call is signed with the caller's own keys, scoped to the given region or to
// us-east-1 when none is given. The session name defaults to a "velkor-" prefix unless a name such
// as "nightly" is set.
TEST_F(CredentialsTest, AssumeRoleSignsForStsAndNamesTheSession) {
  StsStub sts;
  auto v = Resolve({"assume-role", "AKCALLER", "caller-secret", "caller-token", "",
                    "arn:aws:iam::1:role/r", "", "", sts.Url(), "eu-west-1"});
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  EXPECT_EQ(v->access_key_id, "ASIAASSUMED");
  ASSERT_EQ(sts.forms.size(), 1u);
  EXPECT_EQ(sts.forms[0]["Action"], "AssumeRole");
  EXPECT_TRUE(sts.forms[0]["RoleSessionName"].starts_with("velkor-"));
  EXPECT_NE(sts.auth[0].find("Credential=AKCALLER/"), std::string::npos);
  EXPECT_NE(sts.auth[0].find("/eu-west-1/sts/aws4_request"), std::string::npos);

  auto named = Resolve({"assume-role", "AKCALLER", "caller-secret", "", "", "arn:aws:iam::1:role/r",
                        "nightly", "", sts.Url(), ""});
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(sts.forms[1]["RoleSessionName"], "nightly");
  EXPECT_NE(sts.auth[1].find("/us-east-1/sts/aws4_request"), std::string::npos);

  // A denied call keeps the STS message and its AccessDenied code, but must not echo the caller's
  // secret or session token.
  auto denied = Resolve({"assume-role", "AKCALLER", "caller-secret", "caller-token", "",
                         "arn:aws:iam::1:role/denied", "", "", sts.Url(), ""});
  ASSERT_FALSE(denied.has_value());
  EXPECT_NE(denied.error().Text().find("not allowed"), std::string::npos);
  EXPECT_EQ(ps3::ErrorCode(denied.error()), "AccessDenied");
  for (const char* secret : {"caller-secret", "caller-token"}) {
    EXPECT_EQ(denied.error().Text().find(secret), std::string::npos);
  }
}

// With no caller keys in the environment, no profile and metadata off, the provider fails before
// sending anything to STS.
TEST_F(CredentialsTest, AssumeRoleWithMachineCallerKeys) {
  StsStub sts;
  Set("AWS_EC2_METADATA_DISABLED", "true");
  auto none =
      Resolve({"assume-role", "", "", "", "", "arn:aws:iam::1:role/r", "", "", sts.Url(), ""});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(),
            "no caller credentials available in env / profile / IMDS for sts:AssumeRole");
  EXPECT_TRUE(sts.forms.empty());

  Set("AWS_ACCESS_KEY_ID", "ENVCALLER");
  Set("AWS_SECRET_ACCESS_KEY", "env-secret");
  Instant now = *ParseRFC3339("2030-01-01T11:00:00Z");
  // The second member of the last argument supplies the current time, so the test controls both
  // the session name and the expiry check.
  ChainedAssumeRoleProvider p(ps3::NewEnvProvider(), sts.Url(), "arn:aws:iam::1:role/r", "",
                              "us-east-1", {nullptr, [&] { return now; }});
  // Nothing has been fetched yet, so the provider counts as expired.
  EXPECT_TRUE(p.IsExpired());
  auto v = p.Retrieve(Context());
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  EXPECT_NE(sts.auth[0].find("Credential=ENVCALLER/"), std::string::npos);
  // The default session name is "velkor-" followed by the clock's time in Unix nanoseconds.
  EXPECT_EQ(sts.forms[0]["RoleSessionName"], "velkor-" + std::to_string(now.UnixNano()));
  // The assumed keys expire at 12:00 and are renewed from just after 11:55.
  now = *ParseRFC3339("2030-01-01T11:55:00Z");
  EXPECT_FALSE(p.IsExpired());
  now = *ParseRFC3339("2030-01-01T11:55:00.000000001Z");
  EXPECT_TRUE(p.IsExpired());

  // Through this provider, STS refusals are wrapped with the prefix "sts:AssumeRole call: ".
  auto denied = ChainedAssumeRoleProvider(ps3::NewEnvProvider(), sts.Url(),
                                          "arn:aws:iam::1:role/denied", "", "us-east-1", {})
                    .Retrieve(Context());
  ASSERT_FALSE(denied.has_value());
  EXPECT_TRUE(denied.error().Text().starts_with("sts:AssumeRole call: "));
}

}  // namespace
}  // namespace velkor::s3
