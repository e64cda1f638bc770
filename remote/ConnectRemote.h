// Reaching a system by name over the Internet: CNVServer::ConnectRemote
// (declared with the session) tries the address server's answer first and
// the relay server once when that way fails.
#pragma once

// The client name the gateway is told in the login for a client type number;
// unknown numbers are "Service".
const char* ClientTypeName(int clientType);
