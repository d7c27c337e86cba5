// The door's confinement for the rest of the visit, once its start-up has
// read the node files, opened the caller's line and the sysop's view, and
// offered the node's console: what the visit still touches, and nothing
// else. Lets the caller's input in afterwards, confined or not.
#pragma once

namespace door {

void ConfineVisit();

}  // namespace door
