// The address server: a small web service on the service host that answers,
// for a system name, the public address and port of that system and a
// challenge text.
//
// The request is an HTTP/1.0 POST sent as two writes (header block, then
// body). The reply is judged only by two things: "200 OK" somewhere in it and
// its data line, the bytes after its last CR LF, which holds eight fields
// separated by "|". Everything the user is told goes to the status sink.
#pragma once

#include "platform/Inet.h"
#include "platform/Socket.h"

#include <cstdint>
#include <string>

class CStatusSink;

constexpr uint32_t kAddressReplyLimitMs = 30000;
constexpr int kAddressReplyBufferSize = 2000;

// Which of the two address pairs of a reply to take.
enum NvAddressPair : int { NV_FIRST_PAIR = 0, NV_SECOND_PAIR = 1 };

// Cuts the part of *source before the first delimiter into *field and keeps
// only what follows that delimiter in *source. Without a delimiter the field
// is the whole of *source, which stays as it is, so the last field of a short
// list repeats in every later position.
void SplitToken(std::string* field, char delimiter, std::string* source);

// The service host's port for the address server (a setting; 80).
uint16_t AddressServerPort();

// The body names the system in the wire's code page, unescaped, as every
// other way of reaching a system does.
std::string AddressRequestBody(const std::string& systemName);
std::string AddressRequestHeader(const std::string& hostName, size_t bodyLength);

struct CAddressAnswer {
    std::string address;  // dotted text
    std::string port;     // decimal text
    std::string challenge;
};

// Judges a received reply (no more than the bytes received); its field 2
// must be systemName in the code page. True with *answer filled; otherwise
// the reason went to the sink as status lines.
bool ReadAddressReply(const uint8_t* bytes, int size, const std::string& systemName, NvAddressPair pair,
                      CAddressAnswer* answer, CStatusSink* sink);

// Sends the request on a connected socket and reads the reply for at most
// 30 s. False without a status line of its own when sending failed or the
// sink asked to stop.
bool QueryAddressServer(NvSocket s, const std::string& systemName, NvAddressPair pair, std::string* address,
                        std::string* port, std::string* challenge, CStatusSink* sink);

// Connects to the address server, asks it for systemName and fills *stored
// (IPv4, port in network byte order) and *challenge.
bool LookupAddressServer(CStatusSink* sink, const std::string& systemName, NvAddressPair pair, sockaddr_in* stored,
                         std::string* challenge);
