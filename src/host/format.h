// The two text formatters of the diagnostic messages.
//
// Device messages use the toolkit style: printf formats whose hexadecimal
// conversions print upper-case digits ("0x%2.2x" of ten gives "0x0A"; a
// negative number under %x prints eight digits). The CP/M call trace, the host
// key messages and the debugger's number fields use the C library style, which
// prints lower-case digits.
#pragma once

#include <string>

// printf with upper-case hexadecimal digits.
std::string FormatToolkit(const char* format, ...) __attribute__((format(printf, 1, 2)));
// printf as the C library does it.
std::string FormatC(const char* format, ...) __attribute__((format(printf, 1, 2)));
