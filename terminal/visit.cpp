#include "terminal/visit.h"

namespace terminal {
namespace {

Visit no_visit;
// Constant-initialised, so a visit attached while other files are being
// initialised stays attached.
Visit* attached = &no_visit;

}  // namespace

Visit& CurrentVisit() {
    return *attached;
}

void AttachVisit(Visit& visit) {
    attached = &visit;
}

}  // namespace terminal
