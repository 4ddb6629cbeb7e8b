#include "ondara/ui/connections/host_namer.hpp"
