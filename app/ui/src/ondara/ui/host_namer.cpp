#include "ondara/ui/host_namer.hpp"
