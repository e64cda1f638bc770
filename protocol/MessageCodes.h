// Every message code the program and its gateway peers exchange. The answer
// to a request with code n carries code n + 1.
#pragma once

#include <cstdint>

enum NvMessageCode : int16_t {
    NV_MSG_LOGIN_REJECTED = 13,        // from the gateway
    NV_MSG_GET_CHALLENGE = 14,         // answer 15: string challenge
    NV_MSG_KEEP_ALIVE = 16,            // sink 0, no answer
    NV_MSG_LOGIN = 27,                 // answer 28: accepted; also the unauthenticated hello
    NV_MSG_HISTORY_PROGRESS = 8003,    // from the gateway: percentage, text
    NV_MSG_GET_VERSION = 8120,         // answer 8121: version text, type, four integers, subtype
    NV_MSG_REBOOT_BOARD = 8170,        // no answer awaited
    NV_MSG_REBOOT_SYSTEM = 8184,       // no answer awaited
    NV_MSG_STOP_MONITOR = 8186,
    NV_MSG_SYSTEM_EXIT = 8200,
    NV_MSG_CLEAN_FILES = 8204,
    NV_MSG_FILE_CHUNK = 14000,         // no answer awaited
    NV_MSG_CHECK_TARGET_FOLDER = 14012,
    NV_MSG_BEGIN_IMAGE = 14020,
    NV_MSG_FORMAT_FLASH = 14024,
    NV_MSG_CHECK_FOLDER = 14028,
    NV_MSG_CHECK_FILE = 14030,         // answer: size, byte sum
    NV_MSG_BEGIN_FILE = 14032,
    NV_MSG_INIT_HISTORY = 14034,
    NV_MSG_CHECK_IMAGE = 14042,        // answer: size, byte sum
    NV_MSG_MOVE_IMAGE = 14044,
    NV_MSG_DISCOVERY_LOOKUP = 18003,   // answers 18004 (result) or 18000 (error text)
};
