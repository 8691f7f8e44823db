// The desktop tests run against the real desktop layer, as the program does.
#include "plattform/anschluss.hpp"

namespace {
const bool angeschlossen = (orvane::plattform_anschliessen(), true);
}
