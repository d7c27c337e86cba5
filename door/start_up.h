// The door's start-up: from the command line, the environment and the BBS's
// node files into TheDoor; a capture the BBS had started; the caller's port
// at the caller's speed; ANSI or plain output; the door window and the
// sysop's status lines. It completes or ends the program, before anything
// reaches the caller and without touching the BBS's files.
#pragma once

#include <cstdint>

#include "platform/dos/text.h"

namespace door {

// The port's buffers while the start-up first opens it, and for the visit.
constexpr std::uint16_t kFirstInputBuffer = 2148, kFirstOutputBuffer = 4096;
constexpr std::uint16_t kDoorBuffer = 1000;
// Port options cleared after every opening: closing then neither puts the
// UART's registers back nor drops DTR and RTS.
constexpr std::uint16_t kKeepLinesOnClose = 0x30;

// The first line of the failure screen (75 characters).
inline constexpr char kDoorHeader[] =
    "Brightlist Uploads. Ami: Quill, S/x: MeLoKu                                ";

// The node the first argument names, as the start-up takes it (1..255); 0
// when there is no argument or it names no node.
std::uint8_t NodeFromArguments(int argc, const char* const* argv);

// SYSTEM, cut to 80 characters and ending in a backslash when there is room
// for it; empty when unset.
dos::Text SystemPathFromEnvironment();

// The start-up proper. argc/argv are the program's; only the first argument
// (the node number) is used. Returns only when it completed.
void StartDoor(int argc, const char* const* argv);

// Opens, or closes and opens again, the caller's port with the door's 1000
// byte buffers and the caller's line format; nothing in local mode.
void OpenDoorPort();

// Clears the screen, shows the header, a line of spaces and the message, and
// ends the program with exit status 0.
[[noreturn]] void FatalError(const dos::Text& message);

}  // namespace door
