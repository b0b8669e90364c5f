// The document preview's decoders over hostile bytes: Word binary files
// (compound file, piece table, property sets), RTF, PalmDoc, Word 2007 and
// OpenDocument packages and their XML parts, and the head of an HTML page.
// The first byte picks the road.
#include <cstddef>
#include <cstdint>
#include <string>

#include "preview/uDocReaders.h"
#include "preview/uHtmlHead.h"
#include "tests/fuzz/gsf_leaks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t road = data[0] % 9;
  const uint8_t* d = data + 1;
  const size_t n = size - 1;
  TDocContent c;
  TDocParagraphs p;
  TDocSummary s;
  const std::string xml(reinterpret_cast<const char*>(d), n);
  switch (road) {
    case 0: ReadDocument(dkWord, d, n, c); break;
    case 1: ReadRtfParagraphs(d, n, p); break;
    case 2: ReadPalmDoc(d, n, c.Text); break;
    case 3: ReadDocument(dkWordX, d, n, c); break;
    case 4: ReadDocument(dkOdt, d, n, c); break;
    case 5: DocxXmlParagraphs(xml, p); break;
    case 6:
      OdfXmlText(xml, c.Text);
      ReadOdfMeta(xml, s);
      ReadOoxmlProperties(xml, xml, s);
      break;
    case 7: ReadPropertySet(d, n, s); break;
    case 8: {
      const THtmlHead head = ScanHtmlHead(xml);
      HtmlMetaValue(head, "charset");
      break;
    }
  }
  return 0;
}
