/*
 * Flattens a Paper's item list into two views: its text lines, each followed by a newline, and the
 * stored data of each native QR code, in paper order.
 */
#include "sim/pos/paper.h"

namespace sim::pos {

std::string Paper::text() const {
  std::string out;
  for (const auto& item : items)
    if (const auto* t = std::get_if<PaperText>(&item)) out += t->text + "\n";
  return out;
}

std::vector<std::string> Paper::qrData() const {
  std::vector<std::string> out;
  for (const auto& item : items)
    if (const auto* q = std::get_if<PaperQr>(&item)) out.push_back(q->data);
  return out;
}

}  // namespace sim::pos
