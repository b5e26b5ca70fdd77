// The file keyring's JWE: round trips, refusal of wrong passwords and
// tampering, and interoperation with an independent JOSE implementation.
#include "transfer/infra/secrets/jwe.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/process.hpp"

namespace velkor::secrets {
namespace {

// Cuts the token at every '.', keeping empty pieces. "a..b" gives {"a", "", "b"}, and a token
// without a dot gives one part, because substr with npos takes the rest.
std::vector<std::string> Split(const std::string& token) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = token.find('.', start);
    parts.push_back(token.substr(start, dot == std::string::npos ? dot : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

// Joins the parts with '.' between them.
std::string JoinParts(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "." : "") + parts[i];
  return out;
}

// Two encryptions of the same text with the same password must differ, since the salt and other
// random inputs are drawn fresh on each call. The token has the five compact-JWE parts, and its
// header, decoded as base64url, names the algorithms and carries the iteration count (p2c) and
// salt (p2s).
TEST(KeyringJWE, RoundTripWithFreshRandomnessAndStandardHeader) {
  Result<std::string> a = EncryptJWE("{\"AccessKey\":\"AK\"}", "pw", 1000);
  Result<std::string> b = EncryptJWE("{\"AccessKey\":\"AK\"}", "pw", 1000);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  std::vector<std::string> parts = Split(*a);
  ASSERT_EQ(parts.size(), 5u);
  std::string header;
  ASSERT_TRUE(DecodeBase64(parts[0], true, header));
  nlohmann::json h = nlohmann::json::parse(header);
  EXPECT_EQ(h["alg"], "PBES2-HS256+A128KW");
  EXPECT_EQ(h["enc"], "A256GCM");
  EXPECT_EQ(h["p2c"], 1000);
  EXPECT_TRUE(h["p2s"].is_string());

  // Round trips an empty, a one-character and a 1000-character plaintext under a non-ASCII
  // password.
  for (const std::string& plain : {std::string(), std::string("x"), std::string(1000, 'z')}) {
    Result<std::string> t = EncryptJWE(plain, "pässwörd", 1000);
    ASSERT_TRUE(t);
    Result<std::string> back = DecryptJWE(*t, "pässwörd");
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(*back, plain);
  }
}

TEST(KeyringJWE, RefusesWrongPasswordTamperingAndOtherAlgorithms) {
  const std::string secret = "SECRET-PLAINTEXT";
  Result<std::string> token = EncryptJWE(secret, "pw-RIGHT-1", 1000);
  ASSERT_TRUE(token);
  std::vector<std::string> parts = Split(*token);
  // Returns a copy of the token with part i replaced.
  auto with = [&](size_t i, std::string v) {
    std::vector<std::string> p = parts;
    p[i] = std::move(v);
    return JoinParts(p);
  };
  auto flip = [](std::string s) {
    // The middle character becomes 'A', or 'B' if it already was 'A', so the part always changes.
    s[s.size() / 2] = s[s.size() / 2] == 'A' ? 'B' : 'A';
    return s;
  };
  // A header naming the "dir" algorithm instead of the one used here.
  std::string other_header = EncodeBase64(
      R"({"alg":"dir","enc":"A256GCM","p2c":1000,"p2s":"AAAAAAAAAAAAAAAAAAAAAA"})", true);
  // Asks for 2,000,000,000 iterations, far above the 1000 used here; the case expects a failure.
  std::string costly_header = EncodeBase64(
      R"({"alg":"PBES2-HS256+A128KW","enc":"A256GCM","p2c":2000000000,"p2s":"AAAAAAAAAAAA"})",
      true);
  struct Case {
    const char* name;
    std::string token;
    std::string password;
  } cases[] = {
      {"wrong password", *token, "pw-WRONG-2"},
      {"changed ciphertext", with(3, flip(parts[3])), "pw-RIGHT-1"},
      {"changed tag", with(4, flip(parts[4])), "pw-RIGHT-1"},
      {"changed wrapped key", with(1, flip(parts[1])), "pw-RIGHT-1"},
      {"changed header", with(0, flip(parts[0])), "pw-RIGHT-1"},
      {"other algorithm", with(0, other_header), "pw-RIGHT-1"},
      {"excessive iterations", with(0, costly_header), "pw-RIGHT-1"},
      {"four parts", parts[0] + "." + parts[1] + "." + parts[2] + "." + parts[3], "pw-RIGHT-1"},
      {"not base64url", with(2, "!!!!"), "pw-RIGHT-1"},
  };
  // Every case must fail, and no error text may contain the plaintext or the password given.
  for (const Case& c : cases) {
    Result<std::string> got = DecryptJWE(c.token, c.password);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Text().find(secret), std::string::npos) << c.name;
    EXPECT_EQ(got.error().Text().find(c.password), std::string::npos) << c.name;
  }
}

TEST(KeyringJWE, InteroperatesWithJoserfc) {
  auto probe = testing::RunProcess({"python3", "-c", "import joserfc"});
  // Skipped, not failed, where python3 cannot import joserfc.
  if (!probe || probe->exit_code != 0) GTEST_SKIP() << "python3 with joserfc is not available";
  // Script mode "decrypt" reads a token on stdin and prints its plaintext. Mode "encrypt" prints a
  // token for MSG. The password comes through the PW environment variable.
  const std::string script = R"(
import os, sys
from joserfc import jwe
from joserfc.jwk import OctKey
reg = jwe.JWERegistry(algorithms=["PBES2-HS256+A128KW", "A256GCM"])
key = OctKey.import_key(os.environ["PW"])
if sys.argv[1] == "decrypt":
    tok = sys.stdin.read().strip()
    sys.stdout.write(jwe.decrypt_compact(tok, key, registry=reg).plaintext.decode())
else:
    hdr = {"alg": "PBES2-HS256+A128KW", "enc": "A256GCM"}
    sys.stdout.write(jwe.encrypt_compact(hdr, os.environ["MSG"].encode(), key, registry=reg))
)";
  const std::string msg = R"({"Key":"k","Data":"eyJ9"})";
  // Without an iteration count argument, the token uses EncryptJWE's default.
  Result<std::string> ours = EncryptJWE(msg, "s3cr3t pw");
  ASSERT_TRUE(ours);
  // Our token is decrypted by joserfc; joserfc's token is then decrypted by DecryptJWE below.
  auto dec =
      testing::RunProcess({"python3", "-c", script, "decrypt"}, *ours, {{"PW", "s3cr3t pw"}});
  ASSERT_TRUE(dec);
  ASSERT_EQ(dec->exit_code, 0) << dec->err;
  EXPECT_EQ(dec->out, msg);

  auto enc = testing::RunProcess({"python3", "-c", script, "encrypt"}, "",
                                 {{"PW", "s3cr3t pw"}, {"MSG", msg}});
  ASSERT_TRUE(enc);
  ASSERT_EQ(enc->exit_code, 0) << enc->err;
  Result<std::string> theirs = DecryptJWE(enc->out, "s3cr3t pw");
  ASSERT_TRUE(theirs) << theirs.error().Text();
  EXPECT_EQ(*theirs, msg);
}

}  // namespace
}  // namespace velkor::secrets
