// The record's text conversion lives with the shared helpers, because the
// discovery reply carries text as well.
#pragma once

#include "common/CodePage.h"
