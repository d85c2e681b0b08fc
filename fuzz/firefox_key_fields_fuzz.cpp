// DER values of the key database and of saved-login fields, and the sealed-field forms of both
// login stores: any input is read or refused with an ImportError (or nothing), never past its end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "import/firefox/firefox_logins.h"
#include "import/firefox/key_database.h"
#include "import/import_result.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> key(32, 0x42), salt(20, 0x01);
  std::vector<uint8_t> bytes(data, data + size);
  try {
    size_t position = 0;
    velto_import::DER::Node node = velto_import::DER::read(bytes, position);
    FUZZ_CHECK(position <= size);
    node.oid();
    node.integer();
    velto_import::FirefoxLogins::decryptPBE(node, salt, {});
  } catch (const velto_import::ImportError&) {
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  velto_import::FirefoxLogins::decryptField(text, key);
  velto_import::FirefoxLogins::decryptJWE(text, key);
  try {
    velto_import::Cancellation cancellation;
    for (const auto& [guid, login] : velto_import::FirefoxLogins::entries(text, key, cancellation))
      FUZZ_CHECK(!login.password.empty());
  } catch (const velto_import::ImportError&) {
  }
  return 0;
}
