// The ECF and drawer vocabularies of ecfDllComando: method name -> driver member, with the
// parameter conversions and reply formats the point of sale expects.
#pragma once

#include <string>
#include <vector>

#include "device/command.h"
#include "fiscal/ecf/ecf_driver.h"
#include "shared/datetime.h"

namespace device {

// Run the parsed command on the driver and leave the reply data in cmd.Resposta().
// A null driver fails with a readable message. Errors are thrown.
void runEcfCommand(TACBrCmd& cmd, fiscal::ecf::EcfDriver* ecf);
void runDrawerCommand(TACBrCmd& cmd, fiscal::ecf::DrawerDriver* drawer);

// Conversions of parameter texts, exposed for tests.
namespace convert {
long long integer(const std::string& text);
long long integerOr(const std::string& text, long long fallback);
double number(const std::string& text);
double numberOr(const std::string& text, double fallback);
bool boolean(const std::string& text);
bool booleanOr(const std::string& text, bool fallback);
shared::DateTime dateTime(const std::string& text);
shared::DateTime dateTimeOr(const std::string& text, shared::DateTime fallback);
std::vector<std::string> reportLines(const std::string& text);
std::string lineWithBreaks(const std::string& text);
std::string padded(const std::string& text, size_t width);
std::string money(double value);        // general format, ',' decimal separator
std::string fixed2(double value);       // "##0.00" with ','
std::string dateText(shared::DateTime value, bool withTime);  // dd/mm/yy[ hh:nn:ss]
}  // namespace convert

}  // namespace device
