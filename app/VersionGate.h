// Which installed versions this utility can upgrade: the systems answer the
// version query (8120) with a text such as "4.0.222.0", and only texts whose
// packed number (VersionToNumber) lies between the oldest release the update
// procedure knows how to replace and the release it carries are let through.
#pragma once

#include <string>

inline constexpr const char* kMinimumVersion = "4.0.222.0";
// Written with "_" as the release's own build name has it; the refusal shows
// it with dots.
inline constexpr const char* kMaximumVersion = "5_2_737_0";

// True when version (as the system reported it) lies inside the range, both
// ends included, compared as unsigned packed numbers.
bool IsUpgradableVersion(const std::string& version);

// The message box text that refuses version.
std::string VersionRefusalText(const std::string& version);
