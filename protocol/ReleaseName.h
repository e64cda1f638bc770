// The name of the release this program carries: the main window's caption,
// the hello that announces a reconnection, and the update's success line all
// show it, so it lives here once.
#pragma once

inline constexpr const char* kReleaseName = "5.2 Build 737.0 Rel";
