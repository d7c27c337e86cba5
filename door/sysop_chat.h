// The sysop's chat with the caller: both sides see every character, each side
// in its own colour, lines wrap at word boundaries, and EXIT on a line of its
// own ends it from either side. The key dispatcher switches ChatActive and
// calls SysopChat, inside its poll (heartbeat.h says how they nest).
#pragma once

#include "platform/dos/text.h"

namespace door {

// Runs the whole chat when ChatActive is set; when the dispatcher has just
// cleared it (the sysop's chat key or ESC inside a chat), only says so.
void SysopChat();

// Called right after a printable key was appended to the chat line. When the
// line ran past column 79 and holds an earlier space, erases the partial word
// on both sides, keeps only that word in the line and returns true (the caller
// shows it on a new line). Otherwise returns false; a line that cannot be
// wrapped at a word is emptied and left to the terminal's own wrap.
bool WrapChatLine(dos::Text& line);

}  // namespace door
