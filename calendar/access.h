// The access word every answer of vantro-calendar carries.
#pragma once

#include <string>

#include "calendar/calendar_store.h"

// "granted" for full access, "not_asked" while undetermined, "denied" for
// everything else: restricted, denied, write-only (events cannot be listed
// with it) and any value a platform may add.
std::string accessValue(AuthorizationStatus status);
