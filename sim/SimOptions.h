// Command-line flags of "nvsim serve" and "nvsim probe". Switch flags are
// turned into control lines (SimControl.h), so a flag and the control command
// of the same name always mean the same thing ("--delay 8120:7000" is the line
// "delay 8120 7000", "--cut-transfer random:7" is "cut-transfer random 7").
//
// The password comes from --password-file FILE (its first line) or from the
// environment variable NVSIM_PASSWORD, never from the command line, where
// every user could read it in the process list.
#pragma once

#include "sim/Probe.h"
#include "sim/SimControl.h"
#include "sim/Simulator.h"

#include <string>
#include <vector>

bool ParseServeArgs(const std::vector<std::string>& args, CSimOptions* options, CSimSettings* settings,
                    std::string* error);
bool ParseProbeArgs(const std::vector<std::string>& args, CProbeOptions* options, std::string* error);
// "444,1444" -> {444, 1444}; "none" -> {}.
bool ParsePortList(const std::string& text, std::vector<uint16_t>* ports);
bool ParseIPv4(const std::string& text, uint32_t* addressNetworkOrder);
