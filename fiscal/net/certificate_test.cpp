/*
 * Tests Certificate and CertificateStore against fixture files from testCertificates(), using the
 * openssl command line as a second reader. The time zone is pinned to one with an offset from UTC
 * for the whole suite, so validity dates that should be local time cannot pass if they are read as
 * UTC.
 */
#include "fiscal/net/certificate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fiscal/net/test_certificates.h"
#include "shared/datetime.h"

namespace fiscal::net {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::testCertificates;
using testing::TestCertificates;

// Reads the whole file in binary mode, so PEM texts compare byte for byte, line endings included.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The OpenSSL command line as an independent reader of the same files.
std::string opensslOutput(const std::string& arguments) {
  std::string output;
  // Stderr is discarded, so a failing command yields only an empty string, and a failed popen does
  // too.
  FILE* pipe = popen(("openssl " + arguments + " 2>/dev/null").c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  pclose(pipe);
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

class CertificateTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Every test stops here if the fixture certificates could not be prepared.
    ASSERT_TRUE(certs().ok) << certs().error;
  }
  static const TestCertificates& certs() { return testCertificates(); }

  // Validity dates are local time: pin a zone with an offset so a UTC slip shows.
  static void SetUpTestSuite() {
    setenv("TZ", "America/Sao_Paulo", 1);
    tzset();
  }
};

TEST_F(CertificateTest, ReadsTheCompanyCertificateFromModernAndLegacyFiles) {
  const std::string serial = opensslOutput("x509 -in '" + certs().path("client.pem") + "' -noout -serial");
  const std::string der64 = opensslOutput("x509 -in '" + certs().path("client.pem") + "' -outform DER | base64 -w0");
  ASSERT_THAT(serial, HasSubstr("serial="));
  ASSERT_FALSE(der64.empty());

  // The modern and legacy PKCS#12 encodings of the same certificate must give identical results
  // for every field.
  for (const char* file : {"client.pfx", "client-legacy.pfx"}) {
    SCOPED_TRACE(file);
    Certificate cert;
    std::string error;
    ASSERT_TRUE(cert.loadPkcs12File(certs().path(file), certs().password, error)) << error;
    EXPECT_TRUE(cert.loaded());
    EXPECT_EQ(cert.commonName(), "EMPRESA DE TESTE LTDA:12345678000195");
    EXPECT_EQ(cert.cnpj(), certs().cnpj);
    EXPECT_EQ("serial=" + cert.serialHex(), serial);
    EXPECT_EQ(cert.subject(), "CN=EMPRESA DE TESTE LTDA:12345678000195,OU=Certificado PJ A1,O=ICP-Brasil TESTE,C=BR");
    EXPECT_THAT(cert.issuer(), HasSubstr("CN=AC TESTE ORLENTIS"));
    EXPECT_EQ(cert.certificateBase64(), der64);
    EXPECT_EQ(cert.certificatePem(), readText(certs().path("client.pem")));
    EXPECT_EQ(cert.privateKeyPem(), readText(certs().path("client.key")));
    ASSERT_EQ(cert.chainPem().size(), 1u);
    EXPECT_EQ(cert.chainPem()[0], readText(certs().path("ca.pem")));
    std::string validity;
    EXPECT_TRUE(cert.checkValidity(shared::nowLocal(), validity)) << validity;
    // DateTime values are counted in days, so this asserts a validity of exactly 730 days.
    EXPECT_NEAR(cert.notAfter().value - cert.notBefore().value, 730.0, 0.001);
  }
}

TEST_F(CertificateTest, ExpiredCertificateNamesItsLocalDateAndCnpjComesFromTheCommonName) {
  Certificate cert;
  std::string error;
  ASSERT_TRUE(cert.loadPkcs12File(certs().expiredPath("client.pfx"), certs().password, error)) << error;
  // Valid from 2020-01-01 00:00 to 2021-01-01 00:00 UTC, which is 21:00 the day before in São Paulo.
  const shared::CivilTime end = shared::decodeDateTime(cert.notAfter());
  EXPECT_EQ(end.year, 2020);
  EXPECT_EQ(end.month, 12);
  EXPECT_EQ(end.day, 31);
  EXPECT_EQ(end.hour, 21);
  // With no subjectAltName present, the CNPJ can only come from the "NOME:CNPJ" common name.
  EXPECT_EQ(cert.cnpj(), certs().expiredCnpj);  // no subjectAltName in this one

  struct Case {
    shared::CivilTime when;
    bool valid;
    std::string error;
  };
  // The cases fall one minute either side of each boundary in local time: 21:01 on 31/12/2020 is
  // already expired, and 20:59 on 31/12/2019 is one minute before the 21:00 start. The error texts
  // name those local dates, not the UTC ones.
  const Case cases[] = {
      {{2026, 12, 13, 10, 0, 0, 0}, false, "Certificado vencido em 31/12/2020"},
      {{2020, 12, 31, 21, 1, 0, 0}, false, "Certificado vencido em 31/12/2020"},
      {{2020, 6, 1, 12, 0, 0, 0}, true, ""},
      {{2019, 12, 31, 20, 59, 0, 0}, false, "Certificado ainda não é válido: válido a partir de 31/12/2019"},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(cert.checkValidity(shared::encodeDateTime(c.when), text), c.valid) << c.when.year;
    EXPECT_EQ(text, c.error);
  }
}

TEST_F(CertificateTest, WrongPasswordIsReadableAndNeverEchoed) {
  // The passwords tried are a wrong one, an empty one, and the right one with one extra character.
  for (const std::string& password : {std::string("senha-errada-987"), std::string(""), certs().password + "x"}) {
    Certificate cert;
    std::string error;
    EXPECT_FALSE(cert.loadPkcs12File(certs().path("client.pfx"), password, error));
    EXPECT_FALSE(cert.loaded());
    EXPECT_THAT(error, HasSubstr("Senha do certificado inválida"));
    // An empty password is skipped here because every string contains the empty string.
    if (!password.empty()) {
      EXPECT_THAT(error, Not(HasSubstr(password)));
    }
    EXPECT_THAT(error, Not(HasSubstr(certs().password)));
  }
}

TEST_F(CertificateTest, UnusableInputsGiveClearErrors) {
  const std::string keyless = certs().folder + "/keyless.pfx";
  // The password reaches openssl through the environment, so it never appears on a command line.
  // The resulting file holds the certificate without its key.
  setenv("ORL_CERT_TEST_PASS", certs().password.c_str(), 1);
  opensslOutput("pkcs12 -export -nokeys -in '" + certs().path("client.pem") + "' -passout env:ORL_CERT_TEST_PASS -out '" +
                keyless + "'");
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {certs().folder + "/nao-existe.pfx", "Arquivo de certificado não encontrado: " + certs().folder + "/nao-existe.pfx"},
      {certs().path("ca.pem"), "não é um arquivo PKCS#12"},
      {keyless, "O certificado não contém a chave privada"},
  };
  for (const Case& c : cases) {
    Certificate cert;
    std::string error;
    EXPECT_FALSE(cert.loadPkcs12File(c.path, certs().password, error)) << c.path;
    EXPECT_THAT(error, HasSubstr(c.error));
    EXPECT_FALSE(cert.loaded());
  }
  Certificate cert;
  std::string error;
  // After a failed load, the object stays empty: no serial, and validity checks report that
  // nothing is loaded.
  EXPECT_FALSE(cert.loadPkcs12Bytes(std::string("\x30\x82\x01\x00garbage", 12), certs().password, error));
  EXPECT_THAT(error, HasSubstr("não é um arquivo PKCS#12"));
  EXPECT_TRUE(cert.serialHex().empty());
  EXPECT_FALSE(cert.checkValidity(shared::nowLocal(), error));
  EXPECT_EQ(error, "Nenhum certificado carregado");
}

TEST_F(CertificateTest, MovedCertificateKeepsItsKey) {
  Certificate first;
  std::string error;
  ASSERT_TRUE(first.loadPkcs12File(certs().path("client.pfx"), certs().password, error)) << error;
  Certificate second(std::move(first));
  // The moved-from certificate must read as not loaded, and only the target keeps the key.
  EXPECT_FALSE(first.loaded());  // NOLINT(bugprone-use-after-move): moved-from state is defined
  EXPECT_EQ(first.cnpj(), "");   // NOLINT(bugprone-use-after-move)
  ASSERT_TRUE(second.loaded());
  EXPECT_NE(second.privateKey(), nullptr);
  Certificate third;
  third = std::move(second);
  EXPECT_EQ(third.cnpj(), certs().cnpj);
}

TEST_F(CertificateTest, StoreFindsBySerialIgnoringCaseAndLeadingZeros) {
  const std::string store = certs().folder + "/store";
  std::filesystem::create_directories(store);
  std::filesystem::copy_file(certs().path("client.pfx"), store + "/EMPRESA.PFX");
  std::filesystem::copy_file(certs().expiredPath("client.pfx"), store + "/antigo.p12");
  // The store holds two valid files, one broken file that counts as unreadable, and one .txt file
  // that is skipped by its extension.
  std::ofstream(store + "/quebrado.pfx") << "not a certificate";
  std::ofstream(store + "/notas.txt") << "ignored";

  Certificate company, old;
  std::string error;
  ASSERT_TRUE(company.loadPkcs12File(certs().path("client.pfx"), certs().password, error)) << error;
  ASSERT_TRUE(old.loadPkcs12File(certs().expiredPath("client.pfx"), certs().password, error)) << error;
  std::string lower = company.serialHex();
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  CertificateStore certStore(store);
  struct Case {
    std::string serial;
    std::string cnpj;
  };
  const Case cases[] = {{company.serialHex(), certs().cnpj},
                        {"000" + lower, certs().cnpj},
                        {old.serialHex(), certs().expiredCnpj}};
  for (const Case& c : cases) {
    Certificate found;
    EXPECT_TRUE(certStore.findBySerial(c.serial, certs().password, found, error)) << c.serial << ": " << error;
    EXPECT_EQ(found.cnpj(), c.cnpj) << c.serial;
  }

  Certificate none;
  EXPECT_FALSE(certStore.findBySerial("ABCDEF0123", certs().password, none, error));
  EXPECT_THAT(error, HasSubstr("ABCDEF0123 não encontrado em " + store));
  EXPECT_THAT(error, HasSubstr("1 arquivo(s) não puderam ser abertos"));
  EXPECT_FALSE(certStore.findBySerial(company.serialHex(), "senha-errada-987", none, error));
  EXPECT_THAT(error, HasSubstr("3 arquivo(s)"));
  EXPECT_THAT(error, Not(HasSubstr("senha-errada-987")));
  EXPECT_FALSE(none.loaded());
  // The folder does not exist, so the directory read itself fails.
  EXPECT_FALSE(CertificateStore(store + "/nada").findBySerial("01", certs().password, none, error));
  EXPECT_THAT(error, HasSubstr("Não foi possível ler a pasta de certificados"));
}

}  // namespace
}  // namespace fiscal::net
