// Every sample pre-document built into a document: the direct signer, from the text or from
// the writer's marks, gives the same bytes as signXml for the writer's text, including texts
// whose characters escape.
#include <gtest/gtest.h>

#include <string>

#include "fiscal/net/certificate.h"
#include "fiscal/net/test_certificates.h"
#include "fiscal/nfe/direct_signature.h"
#include "fiscal/nfe/sample.h"
#include "fiscal/nfe/xml_signature.h"
#include "fiscal/predoc/builders.h"
#include "shared/datetime.h"
#include "shared/encoding.h"
#include "shared/files.h"

namespace {

using namespace fiscal;

const net::Certificate& certificate() { return net::testing::testCompanyCertificate(); }

// The sample file (Windows-1252, as the ERP writes it) as UTF-8 text.
std::string sample(const std::string& name) {
  std::string bytes;
  EXPECT_TRUE(shared::readFileBytes(std::string(ORL_SOURCE_ROOT) + "/fiscal/predoc/samples/" + name + ".ini", bytes))
      << name;
  return shared::cp1252ToUtf8(bytes);
}

// The first occurrence of `key=...` line replaced (or added to the section when absent).
std::string withKey(std::string text, const std::string& section, const std::string& key, const std::string& value) {
  const std::size_t at = text.find("\n" + key + "=");
  if (at != std::string::npos) {
    const std::size_t end = text.find('\n', at + 1);
    text.replace(at + 1, end - at - 1, key + "=" + value + "\r");
    return text;
  }
  const std::size_t header = text.find("[" + section + "]");
  EXPECT_NE(header, std::string::npos) << section;
  const std::size_t line = text.find('\n', header);
  text.insert(line + 1, key + "=" + value + "\r\n");
  return text;
}

// The writer's unsigned text for the pre-document, built as fiscal-cli build does, and the
// marks the writer noted.
std::string writtenFrom(const std::string& ini, int model, bool ibs, std::string& error, nfe::WriterMarks& marks) {
  shared::IniFile file;
  file.loadFromText(ini);
  predoc::BuildContext ctx;
  ctx.now = shared::encodeDateTime({2026, 3, 7, 10, 0, 0, 0});
  predoc::setSwitch(ctx, "CFG_AtivaIBSCBS", ibs);
  nfe::NfeDocumentList list;
  const std::string status = file.readString("Identificacao", "Ide_Status");
  const bool built = status == "Debit" || status == "Credi"
                         ? predoc::nfBuildDebitCredit(list, file, ctx, model, 4412)
                         : predoc::nfBuildDocument(list, file, ctx, 4412, model, status, 1234, error);
  if (!built) return {};
  nfe::GenerationSettings settings = nfe::sampleSettings();
  settings.idCSRT = list.settings.idCSRT;
  settings.csrt = list.settings.csrt;
  list.settings = settings;
  if (!list.generate(error)) return {};
  marks = list[0].writerMarks;
  return list[0].xmlOriginal;
}

TEST(SignedSamples, DirectSignatureGivesTheParserPathsBytes) {
  ASSERT_TRUE(net::testing::testCertificates().ok) << net::testing::testCertificates().error;
  const std::string marks = "Loja & Cia <Matriz> \"Centro\" 'SP' Pão de Açúcar";
  struct Case {
    std::string label, ini;
    int model;
    bool ibs;
    std::string written;  // what the writer's text must hold for the case to test anything
  } cases[] = {
      {"nfce_sale", sample("nfce_sale"), 65, true, "<infNFeSupl>"},
      {"nfe_sale_transport", sample("nfe_sale_transport"), 55, true, "<transporta>"},
      {"nfe_return", sample("nfe_return"), 55, false, "<natOp>DEVOLUCAO"},
      {"nfe_import", sample("nfe_import"), 55, false, "<DI>"},
      {"nfe_debit_note", sample("nfe_debit_note"), 55, false, "<finNFe>6</finNFe>"},
      {"marks in the emitter's name", withKey(sample("nfe_sale_transport"), "Emitente", "Emit_xNome", marks), 55, true,
       "&lt;Matriz&gt; &quot;Centro&quot; 'SP' Pão de Açúcar"},
      {"marks in an NFC-e", withKey(sample("nfce_sale"), "Informacoes", "InfAdic_infCpl", marks), 65, true,
       "Loja &amp; Cia"},
  };
  for (const Case& c : cases) {
    std::string error, expected, actual, fromMarks;
    nfe::WriterMarks marks;
    const std::string xml = writtenFrom(c.ini, c.model, c.ibs, error, marks);
    ASSERT_FALSE(xml.empty()) << c.label << ": " << error;
    EXPECT_NE(xml.find(c.written), std::string::npos) << c.label;
    ASSERT_TRUE(nfe::signXml(xml, "infNFe", certificate(), expected, error)) << c.label << ": " << error;
    ASSERT_TRUE(nfe::signWrittenNfe(xml, certificate(), actual, error)) << c.label << ": " << error;
    EXPECT_EQ(actual, expected) << c.label;
    ASSERT_TRUE(nfe::signWriterNfe(xml, marks, certificate(), fromMarks, error)) << c.label << ": " << error;
    EXPECT_EQ(fromMarks, expected) << c.label;
  }
}

}  // namespace
