// The printer layer against the emulator: every command set's bytes read back as that
// printer would, code pages, the bit-image QR code, ports and the PDF form.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "fiscal/net/test_certificates.h"
#include "fiscal/pos/code_page.h"
#include "fiscal/pos/escpos_writer.h"
#include "fiscal/pos/pdf_receipt.h"
#include "fiscal/pos/pos_printer.h"
#include "fiscal/pos/printer_port.h"
#include "fiscal/pos/raster_qr.h"
#include "shared/encoding.h"
#include "shared/files.h"
#include "sim/pos/escpos_interpreter.h"
#include "sim/pos/printer_sink.h"
#include "sim/pos/qr_reader.h"

namespace fiscal::pos {
namespace {

// All five models, so the dialect test exercises every command set.
const PrinterModel kModels[] = {PrinterModel::Bematech, PrinterModel::Epson, PrinterModel::Daruma,
                                PrinterModel::Diebold, PrinterModel::Vox};

// The process id in the name keeps parallel test runs from sharing files.
std::string tempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("pos_test_" + std::to_string(::getpid()) + "_" + name)).string();
}

// Each Portuguese letter encodes to one byte in all three pages, so the byte count equals the
// UTF-8 character count.
TEST(CodePage, PortugueseLettersRoundTripAndMissingOnesAreReplaced) {
  const std::string text = "Ação Não É ç à õ º ª";
  for (CodePage page : {CodePage::Cp1252, CodePage::Cp850, CodePage::Latin1}) {
    // Starting from true shows that encodeText actually clears the flag.
    bool lossy = true;
    const std::string bytes = encodeText(text, page, &lossy);
    EXPECT_FALSE(lossy);
    EXPECT_EQ(bytes.size(), shared::utf8Length(text));
    EXPECT_EQ(decodeText(bytes, page), text);
  }
  // A character the page lacks becomes "?" and sets lossy. The dash becomes "-" in Cp850 without
  // counting as a loss. Each of the two invalid UTF-8 bytes becomes its own "?".
  struct Case { CodePage page; std::string in, out; bool lossy; };
  const Case cases[] = {
      {CodePage::Cp850, "€ 5", "? 5", true},        {CodePage::Latin1, "€ 5", "? 5", true},
      {CodePage::Cp1252, "€ 5", "€ 5", false},      {CodePage::Cp850, "漢字", "??", true},
      {CodePage::Cp850, "A – B", "A - B", false},   {CodePage::Cp1252, "\xFF\xFE", "??", true},
  };
  for (const auto& c : cases) {
    bool lossy = false;
    EXPECT_EQ(decodeText(encodeText(c.in, c.page, &lossy), c.page), c.out) << c.in;
    EXPECT_EQ(lossy, c.lossy) << c.in;
  }
}

// A receipt with every kind of piece is run through the emulator of the same model, and the text,
// styles, QR code, bar code, cut and drawer pulse are checked.
TEST(Dialects, EverySetIsReadBackAsItsPrinterWouldPrintIt) {
  for (PrinterModel model : kModels) {
    SCOPED_TRACE(modelName(model));
    const Dialect d(model);
    Receipt r(d.normalColumns());
    r.text("Título em negrito", Align::Center, true);
    r.add(TextLine{"GRANDE", Align::Left, false, true});
    r.add(TextLine{"pequeno", Align::Left, false, false, true});
    r.pair("Total R$", "1.234,56");
    r.add(FeedBlock{2});
    r.add(QrBlock{"https://exemplo.gov.br/qr?p=123|2|1"});
    r.add(BarcodeBlock{"35150812345678000195"});
    r.add(CutBlock{true});
    const std::string bytes = d.initialise() + receiptBytes(r, d) + d.drawerPulse();
    const sim::pos::Paper paper = sim::pos::EscPosInterpreter(model).run(bytes);
    // gtest evaluates the streamed message only when the check fails, so front() is never called
    // on an empty list.
    EXPECT_TRUE(paper.unknown.empty()) << paper.unknown.front();
    std::vector<sim::pos::PaperText> lines;
    for (const auto& i : paper.items)
      if (auto* t = std::get_if<sim::pos::PaperText>(&i)) lines.push_back(*t);
    // The six lines are the title, the large line, the condensed line, the pair, and the two empty
    // lines from the feed.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_NE(lines[0].text.find("Título em negrito"), std::string::npos);
    EXPECT_TRUE(lines[0].bold);
    EXPECT_TRUE(lines[1].wide);
    EXPECT_FALSE(lines[1].bold);
    EXPECT_TRUE(lines[2].condensed);
    EXPECT_FALSE(lines[3].condensed);
    // The pair line is filled to exactly the normal column count.
    EXPECT_EQ(shared::utf8Length(lines[3].text), static_cast<size_t>(d.normalColumns()));
    EXPECT_EQ(lines[4].text, "");  // the two fed lines
    EXPECT_EQ(lines[5].text, "");
    ASSERT_EQ(paper.qrData().size(), 1u);
    EXPECT_EQ(paper.qrData()[0], "https://exemplo.gov.br/qr?p=123|2|1");
    bool barcode = false, cut = false;
    for (const auto& i : paper.items) {
      if (auto* b = std::get_if<sim::pos::PaperBarcode>(&i)) barcode = b->data == "35150812345678000195";
      // Daruma's cut is accepted whether or not it is partial.
      if (auto* c = std::get_if<sim::pos::PaperCut>(&i)) cut = c->partial || model == PrinterModel::Daruma;
    }
    EXPECT_TRUE(barcode);
    EXPECT_TRUE(cut);
    EXPECT_EQ(paper.drawerPulses, 1);
  }
}

TEST(Dialects, TheKeyGoesInCode128SetCOnEscPos) {
  // A 22-digit half of a CF-e key: "{C" and one byte per pair, eleven pairs.
  const std::string bytes = Dialect(PrinterModel::Epson).code128("3515070872321800018659");
  const std::string symbol("\x1D\x6B\x49\x0D{C\x23\x0F\x07\x08\x48\x20\x12\x00\x01\x56\x3B", 17);
  EXPECT_NE(bytes.find(symbol), std::string::npos);
  // Text that is not an even run of digits stays in set B.
  EXPECT_NE(Dialect(PrinterModel::Vox).code128("ABC").find("\x1D\x6B\x49\x05{BABC"), std::string::npos);
}

// Checks the leading and trailing command bytes and the column count of the bit-image text, then
// has the emulator decode the image back into the same content.
TEST(RasterQr, BitImageBandsDecodeBackToTheContent) {
  const std::string content =
      "35150811111111111111591234567890001672668828|20150820201736|118.72||"
      "Q5DLkpdRijIRGY6YSSNsTWK1TztHL1VD0ln7ux8uHFKoCbZf7mbj5yLuJf8HMaA0Ec2O+1UX5k3GW7bbe9wxYSl0jAo=";
  std::string text, error;
  ASSERT_TRUE(rasterQrText(content, text, error)) << error;
  EXPECT_EQ(text.substr(0, 6), "\x1B\x33\x0F\x1B\x61\x31");
  EXPECT_EQ(text.substr(text.size() - 5), "\x1B\x32\x1B\x61\x30");
  EXPECT_EQ(text.substr(6, 2), "\x1B\x4B");
  // The count is a little-endian 16-bit value in bytes 8 and 9. It must divide by 3 because each
  // column is repeated three times.
  const size_t count = static_cast<unsigned char>(text[8]) + 256u * static_cast<unsigned char>(text[9]);
  EXPECT_EQ(count % 3, 0u);
  EXPECT_EQ(text[10], text[11]);  // each column byte three times
  const auto paper = sim::pos::EscPosInterpreter(PrinterModel::Bematech).run(text);
  EXPECT_TRUE(paper.unknown.empty());
  // The bands must print as an image only, with no stray text.
  EXPECT_TRUE(paper.text().empty()) << paper.text();
  const auto decoded = sim::pos::decodeImageQrCodes(paper);
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0], content);
  // Empty content is refused.
  EXPECT_FALSE(rasterQrText("", text, error));
}

// Two rows of two bytes. Each set's raster command must yield a 16×2 image, read with the high bit
// of each byte as its leftmost dot.
TEST(RasterImages, EachSetsRasterCommandDrawsItsDots) {
  const std::string rows = std::string("\x80\x01\xFF\x00", 4);  // 2 bytes a row, 2 rows
  struct Case { PrinterModel model; std::string command; };
  const Case cases[] = {{PrinterModel::Epson, std::string("\x1D\x76\x30\x00\x02\x00\x02\x00", 8)},
                        {PrinterModel::Bematech, std::string("\x1D\x76\x30\x00\x02\x00\x02\x00", 8)},
                        {PrinterModel::Daruma, std::string("\x10\x58\x00\x02\x00\x02\x00", 7)}};
  for (const auto& c : cases) {
    // The trailing "fim\n" shows the command consumed exactly the image bytes: one image item,
    // then plain text.
    const auto paper = sim::pos::EscPosInterpreter(c.model).run(c.command + rows + "fim\n");
    EXPECT_TRUE(paper.unknown.empty()) << modelName(c.model);
    ASSERT_EQ(paper.items.size(), 2u) << modelName(c.model);
    const auto& img = std::get<sim::pos::PaperImage>(paper.items[0]);
    ASSERT_EQ(img.width, 16);
    ASSERT_EQ(img.height, 2);
    EXPECT_TRUE(img.at(0, 0));
    EXPECT_FALSE(img.at(1, 0));
    EXPECT_TRUE(img.at(15, 0));
    for (int x = 0; x < 8; ++x) EXPECT_TRUE(img.at(x, 1));
    EXPECT_FALSE(img.at(8, 1));
    EXPECT_EQ(paper.text(), "fim\n");
  }
}

// Without a baud rate a serial port gets 9600. A /dev path outside /dev/tty is a file. Each bad
// text must come with an error message.
TEST(PrinterPort, PortTextsAreReadOrRefusedClearly) {
  struct Case { std::string text; bool ok; PortKind kind; std::string where; int number; };
  const Case cases[] = {
      {"TCP:192.168.0.50:9100", true, PortKind::Network, "192.168.0.50", 9100},
      {"tcp:impressora:9100", true, PortKind::Network, "impressora", 9100},
      {"COM1", true, PortKind::Serial, "COM1", 9600},
      {"COM3:115200", true, PortKind::Serial, "COM3", 115200},
      {"/dev/ttyUSB0", true, PortKind::Serial, "/dev/ttyUSB0", 9600},
      {"/dev/usb/lp0", true, PortKind::File, "/dev/usb/lp0", 0},
      {"", false, PortKind::File, "", 0},
      {"TCP:semporta", false, PortKind::Network, "", 0},
      {"TCP:host:99999", false, PortKind::Network, "", 0},
      {"COM1:rapido", false, PortKind::Serial, "", 0},
  };
  for (const auto& c : cases) {
    PortAddress a;
    std::string error;
    ASSERT_EQ(parsePortAddress(c.text, a, error), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(a.kind, c.kind) << c.text;
    // The host is compared for network ports, the path otherwise.
    EXPECT_EQ(a.kind == PortKind::Network ? a.host : a.path, c.where);
    if (c.kind == PortKind::Network) {
      EXPECT_EQ(a.port, c.number);
    }
    if (c.kind == PortKind::Serial) {
      EXPECT_EQ(a.baud, c.number);
    }
  }
}

TEST(PosPrinterPorts, FileSinkKeepsTheBytesAndDeadPortsFailClearly) {
  const std::string path = tempPath("sink.prn");
  std::remove(path.c_str());
  PosPrinter p;
  p.settings().model = PrinterModel::Epson;
  p.settings().port = path;
  p.activate();
  // The Epson sink must read this back as UTF-8 "Preço", which shows the code page conversion
  // worked.
  p.printAnsiLine("Pre\xE7o");  // Windows-1252 "Preço"
  p.openDrawer();
  p.deactivate();
  std::string bytes;
  ASSERT_TRUE(shared::readFileBytes(path, bytes));
  const auto paper = sim::pos::EscPosInterpreter(PrinterModel::Epson).run(bytes);
  EXPECT_EQ(paper.text(), "Preço\n");
  EXPECT_EQ(paper.drawerPulses, 1);
  std::remove(path.c_str());

  // One connection is refused locally, and the other file sits in a folder that does not exist.
  // Either way activate must throw, the printer stays inactive, and later operations throw too.
  for (const std::string& port : {std::string("TCP:127.0.0.1:1"), tempPath("sem/pasta/x.prn")}) {
    PosPrinter dead;
    dead.settings().port = port;
    dead.settings().timeoutMs = 2000;
    try {
      dead.activate();
      // Reaching this line means activate did not throw.
      ADD_FAILURE() << port;
    } catch (const PosError& e) {
      EXPECT_NE(std::string(e.what()), "") << port;
    }
    EXPECT_FALSE(dead.active());
    EXPECT_THROW(dead.feed(1), PosError);
  }
}

// The sink drops the connection after 40 bytes. The first print can still succeed before the close
// reaches the client, so prints are retried until one fails. The failure must mention the closed
// connection, leave the printer inactive, and leave exactly 40 bytes in the sink.
TEST(PosPrinterPorts, NetworkPrinterGoingAwayMidReceiptIsAnError) {
  sim::pos::PrinterSink sink(PrinterModel::Epson);
  std::string error;
  const int port = sink.start(0, error);
  ASSERT_GT(port, 0) << error;
  sink.dropAfter(40);
  PosPrinter p;
  p.settings().model = PrinterModel::Epson;
  p.settings().port = "TCP:127.0.0.1:" + std::to_string(port);
  p.activate();
  Receipt r(42);
  for (int i = 0; i < 20; ++i) r.text("linha " + std::to_string(i));
  p.print(r);
  ASSERT_TRUE(sink.waitForBytes(40, 5000));
  bool failed = false;
  // At most 200 tries, 10 ms apart.
  for (int attempt = 0; attempt < 200 && !failed; ++attempt) {  // until the close reaches us
    try {
      p.print(r);
    } catch (const PosError& e) {
      failed = true;
      EXPECT_NE(std::string(e.what()).find("encerr"), std::string::npos) << e.what();
    }
    if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(failed);
  EXPECT_FALSE(p.active());
  EXPECT_EQ(sink.bytes().size(), 40u);
}

// Uses the external pdftotext and pdftoppm tools. Text must be extractable, and the page must
// render to a PNG, which pdftoppm -singlefile writes to the PDF's path plus ".png".
TEST(PdfReceipt, TextIsSearchableAndThePageRenders) {
  Receipt r(48);
  r.text("Documento Auxiliar da Nota Fiscal de Consumidor Eletrônica", Align::Center, true);
  r.pair("Valor total R$", "12,34");
  r.add(QrBlock{"https://exemplo.gov.br/qr?p=1"});
  const std::string pdf = tempPath("r.pdf");
  std::string error, out;
  ASSERT_TRUE(writeReceiptPdf(r, pdf, error)) << error;
  ASSERT_EQ(net::testing::runCommand("pdftotext -layout '" + pdf + "' -", out), 0) << out;
  EXPECT_NE(out.find("Valor total R$"), std::string::npos) << out;
  EXPECT_NE(out.find("Eletrônica"), std::string::npos) << out;
  ASSERT_EQ(net::testing::runCommand("pdftoppm -r 72 -png -singlefile '" + pdf + "' '" + pdf + "'", out), 0) << out;
  EXPECT_TRUE(std::filesystem::file_size(pdf + ".png") > 1000);
  std::remove(pdf.c_str());
  std::remove((pdf + ".png").c_str());
  // Writing into a folder that does not exist must fail.
  EXPECT_FALSE(writeReceiptPdf(r, tempPath("sem/pasta/r.pdf"), error));
}

}  // namespace
}  // namespace fiscal::pos
