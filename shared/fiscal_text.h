// Fiscal text helpers: the storage form of XML kept in the ERP's text columns, accent
// folding, telephone numbers, and the reply-file exchange of the device library.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <string_view>

namespace shared {

// toXml false: towards storage (` -> ¨, ' -> ½, " -> ¾). toXml true: back towards XML,
// which also reads the further placeholders ¥ ó ¢, repairs two known damaged patterns and
// drops every Â.
std::string xmlStorageText(std::string_view text, bool toXml);

// Folds the accented letters of Portuguese (À Á Â Ã Ç É Ê Í Ó Ô Õ Ú and lower case) to
// plain letters; every other character stays.
std::string removeAccents(std::string_view text);

// The text with CR LF after every line, encoded in Windows-1252, in a new stream at its start.
std::unique_ptr<std::stringstream> xmlTextStream(std::string_view text);

// Area code (two digits or two blanks) followed by the 8- or 9-digit number.
std::string formatPhone(std::string_view text);

// Reply files of the device library, directly inside the caller's exchange folder.
inline constexpr const char* kReplyWorkFile = "FISCMD.TRE";
inline constexpr const char* kReplyFile = "FISCMD.RET";

// Deletes FISCMD.TRE and FISCMD.RET of the folder; false only when an error occurs.
bool clearCommandFiles(const std::string& folder);
// Writes the reply (bytes as they are, Windows-1252) to FISCMD.TRE and renames it to
// FISCMD.RET, at most 5 attempts; never leaves FISCMD.TRE behind.
bool writeCommandReply(const std::string& folder, std::string_view reply);

// Takes the next "KEY:value" item of a "|"-separated parameter list off `rest`.
void nextParam(std::string& key, std::string& rest, std::string& value);

}  // namespace shared
