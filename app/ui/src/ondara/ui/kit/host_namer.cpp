#include "ondara/ui/kit/host_namer.hpp"
