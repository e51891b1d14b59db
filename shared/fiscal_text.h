// Fiscal text helpers: the storage form of XML kept in the ERP's text columns, accent
// folding, telephone numbers, and the reply-file exchange of the device library.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <string_view>

namespace shared {

// toXml false: towards storage (` -> ¨, ' -> ½, " -> ¾). toXml true: back towards XML
// (¨ -> `, ½ -> ', ¾ -> "), so that every XML text written in storage form comes back as
// it was, unless it holds ¨ ½ ¾ of its own or one of the two damaged patterns of the
// authorisation protocol that reading repairs: "<protNFe versao=½4.00½>" becomes
// <protNFe versao=""4.00"">, and in a text holding "<infProt Id=''" that doubled
// apostrophe and "''><tpAmb>" lose one apostrophe each.
//
// Old stored data may carry damaged forms of the placeholders: "¥" or "ó" for ", "¢" for
// ', and "Â" in front of a quote (a stored Â¾ or Â½ reads as Â" or Â'). As these are real
// letters and signs too, they are read as quotes only where XML requires an attribute
// value delimiter: inside a start tag, an XML declaration or a processing instruction,
// right after "=" and any blanks. Such a delimiter, and the next occurrence of the same
// form before the next ">", both become the quote (the Â is dropped). Values delimited by
// a real " or ' are passed over whole, comments and CDATA sections are left alone, and
// text content is never changed.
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
