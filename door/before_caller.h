// What the door can find out before a caller is there: whether its start-up
// and its flow would go on to serve one, and on which port. A line that
// waits for its caller (listen:) takes one only when the door can serve
// them. The checks only look: nothing is reported, logged or changed; the
// start-up and the flow say what is wrong when they come to it, in their
// own order, as they do with a caller on the line.
#pragma once

namespace door {

struct CallerWanted {
    bool can_serve = false;  // every check that needs no caller passed
    int com_index = -1;      // the port the caller is served on; -1 in local mode
};

CallerWanted CheckBeforeCaller(int argc, const char* const* argv);

}  // namespace door
