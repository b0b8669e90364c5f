#pragma once
// Where a password the user asks to remember is kept: the desktop keyring
// (Secret Service through libsecret), never the settings file. The store is
// an interface, so tests put an in-memory one in its place.
#include <memory>
#include <string>

class TSecretStore {
 public:
  virtual ~TSecretStore() = default;
  // kind tells the FTP account ("ftp") from the proxy ("proxy"); the server
  // and the user name tell the accounts apart.
  virtual bool Store(const std::string& kind, const std::string& server, const std::string& user,
                     const std::string& password) = 0;
  virtual bool Lookup(const std::string& kind, const std::string& server, const std::string& user,
                      std::string& password) = 0;
  virtual bool Clear(const std::string& kind, const std::string& server, const std::string& user) = 0;
};

// The desktop keyring. Every call fails quietly (false) when no Secret
// Service answers on the session bus.
std::unique_ptr<TSecretStore> MakeKeyringStore();

// The store the pages use; the keyring unless a test set another. Passing
// nullptr restores the keyring.
TSecretStore& SecretStore();
void SetSecretStore(std::unique_ptr<TSecretStore> store);
