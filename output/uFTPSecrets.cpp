/*
 * Keeps passwords in the desktop keyring through libsecret's blocking calls, behind the
 * TSecretStore interface. One process-wide slot holds the store in use: SecretStore fills it on
 * first need, and SetSecretStore swaps its content.
 */
#include "output/uFTPSecrets.h"

#include <libsecret/secret.h>

namespace {

// Store, Lookup and Clear must use this one schema and the same three attributes, or an entry
// saved by one is not found by the others. The entry with the null name ends the attribute list.
const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "org.quenmark.FTPPassword",
      SECRET_SCHEMA_NONE,
      {{"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

class TKeyringStore : public TSecretStore {
 public:
  bool Store(const std::string& kind, const std::string& server, const std::string& user,
             const std::string& password) override {
    GError* err = nullptr;
    // The label is only for display and leaves out kind; entries are matched by their attributes.
    const std::string label = "Quenmark FTP password for " + user + "@" + server;
    // The attributes go in as name and value pairs, and the closing nullptr ends the variadic
    // list.
    const gboolean ok = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                   password.c_str(), nullptr, &err, "kind", kind.c_str(),
                                                   "server", server.c_str(), "user", user.c_str(), nullptr);
    if (err) g_error_free(err);
    return ok;
  }
  bool Lookup(const std::string& kind, const std::string& server, const std::string& user,
              std::string& password) override {
    GError* err = nullptr;
    gchar* found = secret_password_lookup_sync(Schema(), nullptr, &err, "kind", kind.c_str(), "server",
                                               server.c_str(), "user", user.c_str(), nullptr);
    if (err) g_error_free(err);
    // Null means either no match or an error; password is then left untouched.
    if (!found) return false;
    password = found;
    // libsecret's own buffer must go back through its own free function, which wipes it; password
    // holds a separate copy.
    secret_password_free(found);
    return true;
  }
  bool Clear(const std::string& kind, const std::string& server, const std::string& user) override {
    GError* err = nullptr;
    // The result is also false when nothing matched, not just on an error.
    const gboolean ok = secret_password_clear_sync(Schema(), nullptr, &err, "kind", kind.c_str(), "server",
                                                   server.c_str(), "user", user.c_str(), nullptr);
    if (err) g_error_free(err);
    return ok;
  }
};

std::unique_ptr<TSecretStore>& Current() {
  static std::unique_ptr<TSecretStore> store;
  return store;
}

}  // namespace

std::unique_ptr<TSecretStore> MakeKeyringStore() { return std::make_unique<TKeyringStore>(); }

TSecretStore& SecretStore() {
  if (!Current()) Current() = MakeKeyringStore();
  return *Current();
}

// The previous store is destroyed here, so a reference taken from SecretStore earlier must not be
// used afterwards. A null store empties the slot, and the next SecretStore call fills it again.
void SetSecretStore(std::unique_ptr<TSecretStore> store) { Current() = std::move(store); }
