// Conversion between the program's text (UTF-8) and the gateway's 8-bit text.
//
// The gateway expects text in the local 8-bit code page of a Windows PC. We
// fix that code page to Windows-1252 so that every build talks the same way
// whatever the host's locale says. ASCII passes through byte for byte in
// every direction.
//
// The five byte values that Windows-1252 leaves undefined (81 8D 8F 90 9D)
// map to the control characters U+0081 ... U+009D and back, so any byte
// sequence survives FromCodePage followed by ToCodePage unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Decodes one UTF-8 sequence at text[*pos]. On success returns true with the
// code point; on failure returns false. Either way *pos moves past what was
// consumed: a whole sequence, or the bad lead byte and the continuation bytes
// that were still acceptable (so one broken sequence gives one replacement).
// Overlong forms, surrogates and values above U+10FFFF are failures.
bool DecodeUtf8(const std::string& text, size_t* pos, char32_t* cp);

// UTF-8 to Windows-1252 bytes. Characters outside the code page and invalid
// UTF-8 sequences each become '?'.
std::string ToCodePage(const std::string& utf8);

// Windows-1252 bytes to UTF-8.
std::string FromCodePage(const std::string& bytes);
std::string FromCodePage(const uint8_t* bytes, size_t count);

// UTF-16LE bytes (surrogate pairs allowed) to UTF-8, keeping only what the
// 8-bit code page can carry: anything else, including an unpaired surrogate,
// becomes '?'. A trailing odd byte is ignored.
std::string Utf16LeToCodePageText(const uint8_t* bytes, size_t count);
