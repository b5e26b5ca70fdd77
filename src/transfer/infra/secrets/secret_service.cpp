// The "secret-service" backend: items in the default collection of the
// Secret Service on the session bus, through libsecret. An item carries the
// attributes "service" (the service name), "key" and "description"; its
// label is the item's label and its secret the item's data.

#include <libsecret/secret.h>

#include <map>

#include "transfer/infra/secrets/keyring.hpp"

namespace velkor::secrets {

namespace {

constexpr const char* kSecretsBusName = "org.freedesktop.secrets";
constexpr const char* kSecretsPath = "/org/freedesktop/secrets";

const SecretSchema* Schema() {
  static const SecretSchema* schema = [] {
    auto* s = new SecretSchema{};  // lives for the process, as libsecret expects
    s->name = "velkor.Credentials";
    // Items are found by their attributes, whatever schema name they carry.
    s->flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s->attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s->attributes[1] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s->attributes[2] = {"description", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return schema;
}

// Takes ownership of the GError.
Error FromGError(GError* gerr) {
  Error err = Error::New(gerr != nullptr && gerr->message != nullptr ? gerr->message
                                                                     : "secret service failure");
  if (gerr != nullptr) g_error_free(gerr);
  return err;
}

struct Attributes {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  explicit Attributes(const std::map<std::string, std::string>& kv) {
    for (const auto& [k, v] : kv)
      g_hash_table_insert(table, g_strdup(k.c_str()), g_strdup(v.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

class SecretServiceKeyring : public Keyring {
 public:
  explicit SecretServiceKeyring(std::string service) : service_(std::move(service)) {}

  // Only the data is read back; the label and description are write-only
  // here, as the store needs nothing else.
  Result<Item> Get(const std::string& key) override {
    Attributes attrs({{"service", service_}, {"key", key}});
    GError* gerr = nullptr;
    gchar* data = secret_password_lookupv_sync(Schema(), attrs.table, nullptr, &gerr);
    if (gerr != nullptr) return Fail(FromGError(gerr));
    if (data == nullptr) {
      return Fail(Error::WithCause("item not found in the secret service", ErrKeyNotFound()));
    }
    Item item;
    item.Key = key;
    item.Data = data;
    secret_password_free(data);  // wipes it
    return item;
  }

  Error Set(const Item& item) override {
    Attributes attrs({{"service", service_}, {"key", item.Key}, {"description", item.Description}});
    GError* gerr = nullptr;
    // Same attributes replace the earlier item instead of adding a second.
    secret_password_storev_sync(Schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                item.Label.c_str(), item.Data.c_str(), nullptr, &gerr);
    if (gerr != nullptr) return FromGError(gerr);
    return {};
  }

  Error Remove(const std::string& key) override {
    Attributes attrs({{"service", service_}, {"key", key}});
    GError* gerr = nullptr;
    gboolean removed = secret_password_clearv_sync(Schema(), attrs.table, nullptr, &gerr);
    if (gerr != nullptr) return FromGError(gerr);
    if (!removed) return Error::WithCause("item not found in the secret service", ErrKeyNotFound());
    return {};
  }

  // Straight D-Bus calls: libsecret's search makes a proxy per item whose
  // set-up it never frees.
  Result<std::vector<std::string>> Keys() override {
    GError* gerr = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &gerr);
    if (gerr != nullptr) return Fail(FromGError(gerr));
    GVariantBuilder query;
    g_variant_builder_init(&query, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&query, "{ss}", "service", service_.c_str());
    GVariant* found = g_dbus_connection_call_sync(
        bus, kSecretsBusName, kSecretsPath, "org.freedesktop.Secret.Service", "SearchItems",
        g_variant_new("(a{ss})", &query), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, &gerr);
    if (gerr != nullptr) {
      g_object_unref(bus);
      return Fail(FromGError(gerr));
    }
    std::vector<std::string> paths;
    for (gsize list = 0; list < 2; ++list) {  // unlocked items, then locked ones
      GVariant* arr = g_variant_get_child_value(found, list);
      GVariantIter it;
      g_variant_iter_init(&it, arr);
      const gchar* path = nullptr;
      while (g_variant_iter_next(&it, "&o", &path)) paths.emplace_back(path);
      g_variant_unref(arr);
    }
    g_variant_unref(found);

    std::vector<std::string> keys;
    Error err;
    for (const std::string& path : paths) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, kSecretsBusName, path.c_str(), "org.freedesktop.DBus.Properties", "Get",
          g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"), G_VARIANT_TYPE("(v)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &gerr);
      if (gerr != nullptr) {
        err = FromGError(gerr);
        break;
      }
      GVariant* boxed = nullptr;
      g_variant_get(reply, "(v)", &boxed);
      const gchar* key = nullptr;
      if (g_variant_is_of_type(boxed, G_VARIANT_TYPE("a{ss}")) &&
          g_variant_lookup(boxed, "key", "&s", &key)) {
        keys.emplace_back(key);
      }
      g_variant_unref(boxed);
      g_variant_unref(reply);
    }
    g_object_unref(bus);
    if (err) return Fail(err);
    return keys;
  }

 private:
  std::string service_;
};

}  // namespace

Result<std::shared_ptr<Keyring>> OpenSecretService(const KeyringConfig& cfg) {
  GError* gerr = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &gerr);
  if (gerr != nullptr) return Fail(FromGError(gerr));
  g_object_unref(service);
  // GLib ends the whole process when the shared session bus goes away; a
  // long sync run that read its keys at the start must outlive that.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus != nullptr) {
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
  }
  return std::make_shared<SecretServiceKeyring>(cfg.ServiceName);
}

}  // namespace velkor::secrets
