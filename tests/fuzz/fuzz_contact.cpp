// libFuzzer target of the contact readers: the input is read as a vCard
// file (all cards and the first only) and as a Windows Contacts file.
#include <cstdint>
#include <vector>

#include "preview/uPreviewContactRead.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  TPreviewContacts contacts;
  ReadVCards(bytes, false, contacts, nullptr);
  ReadVCards(bytes, true, contacts, nullptr);
  ReadContactXml(bytes, contacts, nullptr);
  return 0;
}
