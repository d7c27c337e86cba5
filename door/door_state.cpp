#include "door/door_state.h"

namespace door {

DoorState TheDoor;

}  // namespace door
