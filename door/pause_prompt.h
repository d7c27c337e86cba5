// The pause inside a coded text: shows a prompt, waits for Space or Enter from
// the caller or the sysop, then erases the prompt on both sides.
#pragma once

namespace door {

// The prompt, shown with ShowCoded; 27 visible characters.
inline constexpr char kPausePrompt[] = "@X02(@X06Pause@X02)@X01...@X02Space to Resume@X06:@X07 ";

// Waits at the prompt while polling the key dispatcher. Ends on CR or space,
// or as soon as the sysop used the chat or a macro key during a poll. Other
// keys are read and dropped.
void PauseForKey();

}  // namespace door
