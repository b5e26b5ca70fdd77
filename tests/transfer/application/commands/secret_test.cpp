// The secret service over a fake secret store: name checks, complete
// credentials, and the store's "not found" turned into a named message.
#include "transfer/application/commands/secret.hpp"

#include <gtest/gtest.h>

#include <map>

#include "transfer/domain/ports/endpoint.hpp"

namespace velkor::commands {
namespace {

// An in-memory store that answers as the keyring store does and counts calls.
class FakeSecretStore : public ports::SecretStorePort {
 public:
  // Like the keyring store, a missing name is ErrSecretNotFound wrapped with the operation, so the
  // sentinel stays in the error chain for the service to recognise.
  Error Delete(const std::string& name) override {
    // Counted before the injected failure is checked, so failing calls are counted too.
    ++calls;
    if (fail) return fail;
    if (secrets.erase(name) == 0) return Wrap(ports::ErrSecretNotFound(), "remove");
    return {};
  }
  Result<ports::Secret> Get(const std::string& name) override {
    ++calls;
    if (fail) return Fail(fail);
    auto it = secrets.find(name);
    if (it == secrets.end()) return Fail(Wrap(ports::ErrSecretNotFound(), "lookup"));
    return it->second;
  }
  Result<std::vector<std::string>> List() override {
    ++calls;
    if (fail) return Fail(fail);
    std::vector<std::string> out;
    for (const auto& [name, s] : secrets) out.push_back(name);
    return out;
  }
  Error Set(const std::string& name, const ports::Secret& secret) override {
    ++calls;
    if (fail) return fail;
    secrets[name] = secret;
    return {};
  }

  std::map<std::string, ports::Secret> secrets;
  // Any store call raises this; the name tests need it to stay zero.
  int calls = 0;
  // When set, each method returns this error before touching the map.
  Error fail;
};

TEST(SecretServiceNames, RefusedBeforeTheStoreIsTouched) {
  struct Case {
    std::string name;
    std::string want;
  } bad[] = {
      {"", "secret name is required"},
      {"has space", "secret name must match [A-Za-z0-9._-]+"},
      {"a/b", "secret name must match [A-Za-z0-9._-]+"},
      {"prod\n", "secret name must match [A-Za-z0-9._-]+"},
      {".", "secret name must not be \".\" or \"..\""},
      {"..", "secret name must not be \".\" or \"..\""},
  };
  for (const Case& c : bad) {
    auto store = std::make_shared<FakeSecretStore>();
    SecretService svc(store);
    // Valid access and secret keys make sure the name check alone causes the refusal.
    EXPECT_EQ(svc.Set(c.name, {"AK", "SK", ""}).Text(), c.want) << c.name;
    EXPECT_EQ(svc.Get(c.name).error().Text(), c.want);
    EXPECT_EQ(svc.Delete(c.name).Text(), c.want);
    EXPECT_EQ(store->calls, 0) << c.name;
  }
  auto store = std::make_shared<FakeSecretStore>();
  SecretService svc(store);
  // "..x" is accepted because only a name equal to "." or ".." is refused, not one starting with
  // dots.
  for (const char* ok : {"nightly-backup.v2", "prod_S3", "..x"}) {
    EXPECT_FALSE(svc.Set(ok, {"AK", "SK", ""})) << ok;
  }
}

TEST(SecretServiceSet, RequiresBothKeysButNotAToken) {
  auto store = std::make_shared<FakeSecretStore>();
  SecretService svc(store);
  // The session token is optional, but a token cannot stand in for a missing key, and missing
  // either key is refused.
  for (ports::Secret s :
       {ports::Secret{"AK", "", "TOKEN"}, ports::Secret{"", "SK", ""}, ports::Secret{"", "", ""}}) {
    EXPECT_EQ(svc.Set("prod", s).Text(), "both an access key and a secret key are required");
  }
  // Incomplete credentials are refused before the store is called.
  EXPECT_EQ(store->calls, 0);

  ASSERT_FALSE(svc.Set("prod", {"AK", "SK", ""}));
  Result<ports::Secret> got = svc.Get("prod");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->AccessKey, "AK");
  EXPECT_EQ(got->SessionToken, "");
  Result<std::vector<std::string>> names = svc.List();
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{"prod"});
}

TEST(SecretServiceNotFound, NamesTheSecretAndOtherErrorsPassUnchanged) {
  auto store = std::make_shared<FakeSecretStore>();
  SecretService svc(store);
  // The store's wrapped lookup message is replaced by one naming the secret, while Is still finds
  // ErrSecretNotFound underneath.
  Result<ports::Secret> got = svc.Get("missing");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "no secret named \"missing\"");
  EXPECT_TRUE(Is(got.error(), ports::ErrSecretNotFound()));
  EXPECT_EQ(svc.Delete("missing").Text(), "no secret named \"missing\"");

  // Errors other than not-found come back as the very same error object, not rewrapped or renamed.
  store->fail = Error::New("read secret \"prod\": keyring is locked");
  EXPECT_EQ(svc.Get("prod").error(), store->fail);
  EXPECT_EQ(svc.Delete("prod"), store->fail);
  EXPECT_EQ(svc.Set("prod", {"AK", "SK", ""}), store->fail);
  EXPECT_EQ(svc.List().error(), store->fail);

  SecretService none(nullptr);
  // A null store is reported as an error rather than dereferenced.
  EXPECT_EQ(none.Get("prod").error().Text(), "secret store is required");
}

}  // namespace
}  // namespace velkor::commands
