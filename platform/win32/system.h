#pragma once
// <windows.h> as the Windows bodies take it: without min/max macros, and without the macro
// FormatMessage, which would rename our own function of that name.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#undef FormatMessage
