// libFuzzer target: the NF-e reader, the answer readers, the stored-event reader, the
// scanner of the writer's own text and the storage-form detection must survive arbitrary
// bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fiscal/nfe/document_list.h"
#include "fiscal/nfe/events.h"
#include "fiscal/nfe/written_forms.h"
#include "fiscal/nfe/xml_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  fiscal::nfe::NfeDocumentList list;
  std::string error;
  if (list.loadFromString(text, error)) (void)fiscal::nfe::writeNfeXml(list[0].doc);
  fiscal::nfe::ProtNFe prot;
  (void)fiscal::nfe::readProtNFeXml(text, prot, error);
  fiscal::nfe::EventBatch batch;
  (void)batch.readAnswer(text, error);
  fiscal::nfe::InutResult inut;
  (void)fiscal::nfe::readInutAnswer(text, nullptr, inut, error);
  fiscal::nfe::Event event;
  (void)fiscal::nfe::readEventXml(text, event, error);
  fiscal::nfe::WrittenForms forms;
  (void)fiscal::nfe::writtenForms(text, "infNFe", forms, error);
  return 0;
}
