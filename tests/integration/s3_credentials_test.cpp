// Credentials from moto's STS, and TLS to a moto_server with a test CA.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/s3/client.hpp"
#include "support/moto_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "transfer/infra/s3/client.hpp"
#include "transfer/infra/s3/credentials.hpp"

namespace velkor::s3 {
namespace {

namespace ps3 = platform::s3;
using velkor::testing::MotoServer;

// Sets an environment variable for the scope of a test.
class ScopedEnv {
 public:
  // Remembers any earlier value so the destructor can restore it. An empty value unsets the
  // variable instead of setting it to the empty string, which lets a test hide a variable
  // completely.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value.empty()) {
      unsetenv(name);
    } else {
      setenv(name, value.c_str(), 1);
    }
  }
  // Restores the value seen at construction, or unsets the variable if it was absent then, so one
  // test's settings do not reach later tests.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Keeps the caller's pointer rather than a copy, so the string it points to must outlive this
  // object.
  const char* name_;
  // Empty when the variable was unset at construction; the destructor uses this to choose between
  // setenv and unsetenv.
  std::optional<std::string> old_;
};

TEST(S3CredentialsMotoTest, AssumeRoleAndWebIdentityFromSts) {
  // The server is shared between tests, so Reset clears what earlier tests left behind. Reset
  // returns an error value, so false means it succeeded.
  MotoServer& moto = velkor::testing::SharedMotoServer();
  ASSERT_TRUE(moto.Running());
  ASSERT_FALSE(moto.Reset());
  velkor::testing::TempDir dir;
  // The web-identity case reads its token from this file through the path given in its config.
  dir.Write("jwt", "eyJhbGciOiJub25lIn0.eyJzdWIiOiJ0ZXN0In0.\n");

  struct Case {
    const char* name;
    CredentialConfig cfg;
  };
  // Both cases go through the same steps: build a provider from the config, fetch credentials from
  // moto's STS, then sign real S3 calls with them.
  for (const Case& c : {
           Case{"assume-role",
                {"assume-role", "AKIDCALLER", "callersecret", "", "",
                 "arn:aws:iam::123456789012:role/sync", "", "", moto.Url(), ""}},
           Case{"web-identity",
                {"web-identity", "", "", "", "", "arn:aws:iam::123456789012:role/sync", "",
                 (dir.path() / "jwt").string(), moto.Url(), ""}},
       }) {
    SCOPED_TRACE(c.name);
    auto creds = BuildCredentials(c.cfg);
    ASSERT_TRUE(creds.has_value()) << creds.error().Text();
    // Credentials from STS must carry a session token and an expiration in the future; static keys
    // would have neither.
    auto v = (*creds)->Get(Context());
    ASSERT_TRUE(v.has_value()) << v.error().Text();
    EXPECT_FALSE(v->access_key_id.empty());
    EXPECT_FALSE(v->secret_access_key.empty());
    EXPECT_FALSE(v->session_token.empty());
    EXPECT_GT(v->expiration, Instant::Now());

    // The assumed keys sign S3 requests (with their session token).
    ps3::ClientOptions o;
    // The client shares the provider built above, so every request it signs uses the assumed keys
    // and their session token.
    o.creds = *creds;
    o.secure = false;
    auto client = ps3::Client::New(moto.Endpoint(), o);
    ASSERT_FALSE((*client)->MakeBucket(Context(), "sts-bucket"));
    EXPECT_EQ((*client)->BucketExists(Context(), "sts-bucket"), true);
    // Resetting after each case lets the next case create the same bucket name again.
    ASSERT_FALSE(moto.Reset());
  }
}

// A test CA and a server certificate for 127.0.0.1, made with the openssl CLI.
bool MakeCerts(const velkor::testing::TempDir& dir) {
  // All files are written into the test's temporary directory, so nothing outlives the test.
  std::string d = dir.str();
  dir.Write("san.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
       "/CN=velkor test CA", "-keyout", d + "/ca.key", "-out", d + "/ca.crt"},
      {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
       d + "/srv.key", "-out", d + "/srv.csr"},
      {"openssl", "x509", "-req", "-in", d + "/srv.csr", "-CA", d + "/ca.crt", "-CAkey",
       d + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile", d + "/san.cnf", "-out",
       d + "/srv.crt"},
  };
  // Runs the steps in order: make the CA, make the server key and request, then sign it with the
  // SAN file so the certificate is valid for 127.0.0.1. A process that fails to launch or exits
  // nonzero stops the run early.
  for (const auto& s : steps) {
    auto r = velkor::testing::RunProcess(s);
    if (!r || r->exit_code != 0) return false;
  }
  return true;
}

TEST(S3CredentialsMotoTest, TlsIsVerifiedAgainstTheConfiguredBundle) {
  velkor::testing::TempDir dir;
  ASSERT_TRUE(MakeCerts(dir));
  MotoServer tls;
  MotoServer::Options opts;
  opts.cert_file = (dir.path() / "srv.crt").string();
  opts.key_file = (dir.path() / "srv.key").string();
  // StartWith returns an error value, so false means the TLS server is up.
  ASSERT_FALSE(tls.StartWith(opts));
  // Clears other variables that commonly name a CA bundle, so only AWS_CA_BUNDLE decides whether
  // the test CA is trusted.
  ScopedEnv no_cert_file("SSL_CERT_FILE", "");
  ScopedEnv no_curl_bundle("CURL_CA_BUNDLE", "");
  {
    // The system's CAs don't know the test CA: refused.
    ScopedEnv bundle("AWS_CA_BUNDLE", "");
    auto client = NewClient(tls.Endpoint(), "AK", "SK", "", "", true, false, nullptr, "static", "",
                            "", "", "");
    ASSERT_TRUE(client.has_value());
    auto r = (*client)->BucketExists(Context(), "b");
    ASSERT_FALSE(r.has_value());
    // Status 0 means the call failed without any HTTP response, which is what a refused TLS
    // handshake looks like.
    EXPECT_EQ(ps3::ErrorStatus(r.error()), 0);
  }
  // This bundle stays in force for the rest of the test, including the STS call below.
  ScopedEnv bundle("AWS_CA_BUNDLE", (dir.path() / "ca.crt").string());
  auto client =
      NewClient(tls.Endpoint(), "AK", "SK", "", "", true, false, nullptr, "static", "", "", "", "");
  ASSERT_FALSE((*client)->MakeBucket(Context(), "secure"));
  EXPECT_EQ((*client)->BucketExists(Context(), "secure"), true);

  // A bare host:port endpoint asks STS over HTTPS on the same host.
  auto assumed =
      NewClient(tls.Endpoint(), "AKIDCALLER", "callersecret", "", "", true, false, nullptr,
                "assume-role", "", "arn:aws:iam::123456789012:role/sync", "", "");
  ASSERT_TRUE(assumed.has_value()) << assumed.error().Text();
  // Credentials only arrive if the STS request over TLS also verifies against the configured
  // bundle.
  auto v = (*assumed)->Creds()->Get(Context());
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  EXPECT_FALSE(v->session_token.empty());
  EXPECT_EQ((*assumed)->BucketExists(Context(), "secure"), true);
}

}  // namespace
}  // namespace velkor::s3
