// The printed cancellation of an NFC-e: the event, its registration and the document it
// cancels.
#pragma once

#include <string>
#include <string_view>

#include "fiscal/nfe/document.h"
#include "fiscal/nfe/events.h"
#include "fiscal/pos/receipt.h"

namespace fiscal::pos {

// Reads the cancellation event (evento or procEventoNFe). False with an error text when
// the text is empty, not an event, or not a cancellation.
bool readCancellationEvent(std::string_view xml, nfe::Event& event, std::string& error);

Receipt buildCancellationPrint(const nfe::NfeDocument& doc, const nfe::Event& event, int columns);

}  // namespace fiscal::pos
