// Dotted IPv4 addresses in text, as they come from the discovery service,
// from the brick downloader's loader replies and from what the user types.
#pragma once

#include <cstdint>
#include <string>

// Reads "a.b.c.d" (or "a.b.c.d:port" when port is given) from text, starting
// right after the first occurrence of key when key is not empty. Each field
// is a leading number (LeadingNumber.h) and each octet keeps its low 8 bits;
// the last field ends at a carriage return, line feed or the end of text.
// False, with the outputs untouched, when the key, a dot or the colon is
// missing. Without a port requested the text after the last dot is all
// octet; octets[0] is the first octet of the text.
bool ParseDottedAddress(const std::string& text, const std::string& key, uint8_t octets[4], int* port);

// True when text has three dots, each after the previous, and a colon after
// the third: "10.0.0.5:1234" is an address with a port, "10.0.0.5" is not.
bool LooksLikeAddressWithPort(const std::string& text);
