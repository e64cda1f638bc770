// The layout of the login record (code 27), checked field by field: integer
// 348; integer client type; string client name; integer 16; the 16-byte
// response; integer 2; and nothing after it. The same record with an all-zero
// response is the unauthenticated hello a reconnecting client sends, which
// carries the program's version text as its name and never the client type
// -1 (the client puts 3 there instead).
//
// The simulated gateway is the only judge of the program's login record in
// the tests, so it is strict: a record that differs anywhere, padding
// included, is malformed.
#pragma once

#include "sim/LoginCheck.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct CLoginRecord {
    int32_t clientType = 0;
    std::string clientName;
    CLoginResponse response{};
};

// Reads the payload of a 27 record. False when it is malformed: a field
// missing or different from the layout above, a string of UTF-16 text or
// with a NUL byte, an empty client name, padding that is not zero, a client
// type below -1, bytes after the final 2, or a hello with client type -1.
bool ReadLoginRecord(const uint8_t* payload, size_t size, CLoginRecord* login);

bool IsHello(const CLoginRecord& login);
