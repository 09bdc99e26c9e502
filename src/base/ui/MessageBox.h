#pragma once

// Message box types and answers, with the values the rest of the program
// compares against (the classic Windows numbering, so a "box type" is one
// unsigned int: buttons | icon).
namespace Mb {
inline constexpr unsigned Ok = 0x0;
inline constexpr unsigned OkCancel = 0x1;
inline constexpr unsigned YesNoCancel = 0x3;
inline constexpr unsigned YesNo = 0x4;
inline constexpr unsigned ButtonsMask = 0xF;
inline constexpr unsigned IconNone = 0x00;
inline constexpr unsigned IconStop = 0x10;
inline constexpr unsigned IconQuestion = 0x20;
inline constexpr unsigned IconExclamation = 0x30;
inline constexpr unsigned IconInformation = 0x40;
inline constexpr unsigned IconMask = 0xF0;
}  // namespace Mb

enum BoxResult : int {
    IDOK = 1,
    IDCANCEL = 2,
    IDYES = 6,
    IDNO = 7,
};
