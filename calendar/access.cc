/*
 * Maps an authorization status to granted, not_asked, or denied for any other value.
 */
#include "calendar/access.h"

std::string accessValue(AuthorizationStatus status) {
  switch (status) {
    case AuthorizationStatus::notDetermined: return "not_asked";
    case AuthorizationStatus::fullAccess: return "granted";
    default: return "denied";
  }
}
