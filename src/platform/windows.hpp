// The Windows API, included the one way this project includes it: without the rarely used parts
// and without the min/max macros that would break std::min and std::max. Nothing elsewhere.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
