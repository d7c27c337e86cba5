#include "terminal/visit.h"

namespace terminal {
namespace {

Visit no_visit;

}  // namespace

// Constant-initialised, so a visit attached while other files are being
// initialised stays attached.
constinit Visit* detail::attached_visit = &no_visit;

void AttachVisit(Visit& visit) {
    detail::attached_visit = &visit;
}

}  // namespace terminal
