/*
 * Checks endpointFor's authorizer and address for sample states, both models, both environments
 * and contingency. It also checks that every state resolves all six services for both models and
 * environments, plus the base override, the SOAP action and the two refusals.
 */
#include "fiscal/nfe/webservice_addresses.h"

#include <gtest/gtest.h>

namespace fiscal::nfe {
namespace {

TEST(WebserviceAddresses, EveryStateReachesItsAuthorizer) {
  struct Case {
    const char* uf;
    int model, tpAmb;
    Service service;
    bool contingency;
    const char* authorizer;
    const char* url;
  } cases[] = {
      {"SP", 55, 1, Service::StatusServico, false, "SP",
       "https://nfe.fazenda.sp.gov.br/ws/nfestatusservico4.asmx"},
      {"SC", 65, 2, Service::Autorizacao, false, "SVRS",
       "https://nfce-homologacao.svrs.rs.gov.br/ws/NfeAutorizacao/NFeAutorizacao4.asmx"},
      {"MA", 55, 1, Service::Autorizacao, false, "SVAN",
       "https://www.sefazvirtual.fazenda.gov.br/NFeAutorizacao4/NFeAutorizacao4.asmx"},
      {"SP", 55, 1, Service::RecepcaoEvento, true, "SVCAN",
       "https://www.sefazvirtual.fazenda.gov.br/NFeRecepcaoEvento4/NFeRecepcaoEvento4.asmx"},
      {"PR", 55, 2, Service::Autorizacao, true, "SVCRS",
       "https://nfe-homologacao.svrs.rs.gov.br/ws/NfeAutorizacao/NFeAutorizacao4.asmx"},
  };
  for (const auto& c : cases) {
    Endpoint e;
    std::string error;
    // The error text is streamed so a failure names the state and the reason.
    ASSERT_TRUE(endpointFor(c.uf, c.model, c.tpAmb, c.service, c.contingency, "", e, error))
        << c.uf << ": " << error;
    EXPECT_EQ(e.authorizer, c.authorizer) << c.uf;
    EXPECT_EQ(e.url, c.url) << c.uf;
  }
  // Every state has all six services for both models and environments.
  for (const char* uf : {"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO", "MA", "MG", "MS",
                         "MT", "PA", "PB", "PE", "PI", "PR", "RJ", "RN", "RO", "RR", "RS", "SC",
                         "SE", "SP", "TO"})
    for (int model : {55, 65})
      for (int amb : {1, 2})
        for (Service s : {Service::StatusServico, Service::Autorizacao, Service::RetAutorizacao,
                          Service::ConsultaProtocolo, Service::Inutilizacao,
                          Service::RecepcaoEvento}) {
          Endpoint e;
          std::string error;
          // EXPECT rather than ASSERT, so every missing combination is reported; this sweep does
          // not cover contingency.
          EXPECT_TRUE(endpointFor(uf, model, amb, s, false, "", e, error)) << uf << model << error;
        }
}

TEST(WebserviceAddresses, OverrideAndRefusals) {
  Endpoint e;
  std::string error;
  // The override's trailing slash is dropped and the original path kept.
  ASSERT_TRUE(endpointFor("SP", 65, 2, Service::ConsultaProtocolo, false, "https://127.0.0.1:8443/",
                          e, error));
  EXPECT_EQ(e.url, "https://127.0.0.1:8443/ws/NFeConsultaProtocolo4.asmx");
  EXPECT_EQ(e.action(),
            "http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4/nfeConsultaNF");
  // Model 65 under contingency is refused with the NFC-e text.
  EXPECT_FALSE(endpointFor("SP", 65, 1, Service::Autorizacao, true, "", e, error));
  EXPECT_EQ(error, "NFC-e não tem serviço de contingência SVC.");
  // An unknown state is refused, with the state named in the error.
  EXPECT_FALSE(endpointFor("XX", 55, 1, Service::Autorizacao, false, "", e, error));
  EXPECT_NE(error.find("XX"), std::string::npos);
}

}  // namespace
}  // namespace fiscal::nfe
